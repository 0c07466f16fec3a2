// Many threads registering, looking up, referencing and releasing the
// instances of several owners at once: the database ends empty, and each
// owner's release function has run exactly once.
#include "registry_test_support.h"
#include "thread_barrier.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

using namespace tbx::test;

constexpr int kOwners = 4;
constexpr int kThreads = 8;
constexpr int kInstancesPerThread = 6; // two per GUID below
constexpr int kRounds = 20;

// Looked up through the database, through the lookup, and never (the last
// GUID's instances are only ever removed with their owner).
const GUID kGuids[] = {test_protocol::guid_of(0x51), test_protocol::guid_of(0x52),
                       test_protocol::guid_of(0x53)};

std::atomic<int> g_releases[kOwners];
template <int Owner> void release_owner() {
    ++g_releases[Owner];
}
constexpr ProtocolReleaseFunction kOwnerReleases[kOwners] = {release_owner<0>, release_owner<1>,
                                                             release_owner<2>, release_owner<3>};

class InstanceDatabaseStressTest : public RegistryTest {};

TEST_F(InstanceDatabaseStressTest, concurrent_users_leave_an_empty_database) {
    for (int round = 0; round < kRounds; ++round) {
        for (auto &releases : g_releases) {
            releases = 0;
        }
        static int instances[kThreads][kInstancesPerThread];
        ThreadBarrier phase(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const ProtocolReleaseFunction owner = kOwnerReleases[t % kOwners];
                for (int i = 0; i < kInstancesPerThread; ++i) {
                    EXPECT_EQ(
                        addProtocolInstanceToDB(&kGuids[i % 3], &instances[t][i], owner, nullptr),
                        0);
                }
                phase.arrive_and_wait();

                // Every thread takes one reference of every looked-up
                // instance, plus one it gives back at once.
                std::vector<void *> held;
                uint32_t count = 0;
                ProtocolInstanceRecord *copies = nullptr;
                EXPECT_EQ(getHandlesFromDatabase(&kGuids[0], &count, &copies), 0);
                for (uint32_t i = 0; i < count; ++i) {
                    held.push_back(copies[i].instance);
                }
                std::free(copies);
                void **found = nullptr;
                EXPECT_EQ(getProtocolInstanceByGuid(&kGuids[1], &count, &found), 0);
                held.insert(held.end(), found, found + count);
                std::free(found);
                EXPECT_EQ(held.size(), static_cast<std::size_t>(kThreads * 4));
                EXPECT_EQ(incrementRefCount(held.front()), 0);
                EXPECT_GE(getRefCount(held.front()), 2);
                EXPECT_EQ(freeProtocolInstance(held.front()), 0);
                phase.arrive_and_wait();

                std::shuffle(held.begin(), held.end(), std::mt19937(round * kThreads + t));
                for (void *instance : held) {
                    EXPECT_EQ(freeProtocolInstance(instance), 0);
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        ASSERT_EQ(handleDatabase, nullptr) << "round " << round;
        for (int owner = 0; owner < kOwners; ++owner) {
            EXPECT_EQ(g_releases[owner], 1) << "owner " << owner << ", round " << round;
        }
    }
}

} // namespace
