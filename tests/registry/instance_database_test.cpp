// The protocol instance database: registration order, copies handed out
// with their references, release per owner group, destruction with cleanup
// callbacks, and the first-record rule for instances registered twice.
#include "fault_injection.h"
#include "registry_test_support.h"

#include <cerrno>
#include <cstdlib>
#include <semaphore.h>

namespace {

using namespace tbx::test;

// Two GUIDs let a test place records that a query for the other one has to skip.
const GUID kGuid = test_protocol::guid_of(0x1);
const GUID kOtherGuid = test_protocol::guid_of(0x2);

// Release functions of two owner groups, counting their calls.
int g_owner_a_releases = 0;
int g_owner_b_releases = 0;
void release_owner_a() {
    ++g_owner_a_releases;
}
void release_owner_b() {
    ++g_owner_b_releases;
}

// Keeps the instances in the order in which their callbacks ran, so tests can compare the order as
// well as the set.
std::vector<void *> g_cleaned;
void record_cleanup(void *instance) {
    g_cleaned.push_back(instance);
}

class InstanceDatabaseTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // These counters are globals and outlive a single test, so without this reset a count
        // would include the releases of earlier tests.
        g_owner_a_releases = g_owner_b_releases = 0;
        g_cleaned.clear();
    }
    // Returns the live record in the database and not a copy, so a test can watch its count and
    // callback change. The pointer must not be used once the record has been removed.
    static ProtocolInstanceRecord *add(void *instance, ProtocolReleaseFunction owner,
                                       const GUID &guid = kGuid) {
        ProtocolInstanceRecord *record = nullptr;
        EXPECT_EQ(addProtocolInstanceToDB(&guid, instance, owner, &record), 0);
        return record;
    }
    // Walks the list from its head without taking handleDatabaseLock, so it fits only tests in
    // which no other thread changes the database.
    static std::vector<void *> listed() {
        std::vector<void *> instances;
        for (auto *record = handleDatabase; record != nullptr; record = record->next) {
            instances.push_back(record->instance);
        }
        return instances;
    }
    // Only the addresses of these integers matter: they stand for four distinct instances, and
    // their values are not read.
    int a_ = 0, b_ = 0, c_ = 0, d_ = 0;
};

TEST_F(InstanceDatabaseTest, copies_come_in_registration_order_and_count_one_reference) {
    ProtocolInstanceRecord *first = add(&a_, release_owner_a);
    // Stands between two matching records under another GUID. The query has to skip it and still
    // return a_, b_ and c_ at indexes 0, 1 and 2.
    add(&d_, release_owner_a, kOtherGuid);
    add(&b_, release_owner_a);
    add(&c_, release_owner_b);
    EXPECT_EQ(handleDatabase, first);
    // Registering takes no reference; the count starts at 0 and rises only when somebody asks for
    // the instance.
    EXPECT_EQ(first->refCount, 0u);
    EXPECT_EQ(first->cleanupCallback, nullptr);

    uint32_t count = 0;
    ProtocolInstanceRecord *copies = nullptr;
    ASSERT_EQ(getHandlesFromDatabase(&kGuid, &count, &copies), 0);
    ASSERT_EQ(count, 3u);
    void *expected[] = {&a_, &b_, &c_};
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(copies[i].instance, expected[i]);
        // A copy shows the count as it was before this query took its own reference: 0 in the
        // copy, 1 in the database.
        EXPECT_EQ(copies[i].refCount, 0u);
        EXPECT_EQ(copies[i].next, nullptr);
        EXPECT_EQ(getRefCount(expected[i]), 1);
    }
    EXPECT_EQ(copies[2].releaseFunction, release_owner_b);
    EXPECT_EQ(getRefCount(&d_), 0);
    // Frees the array of copies only. The three references stay with the caller until
    // freeProtocolInstance gives them back.
    std::free(copies);
}

TEST_F(InstanceDatabaseTest, query_without_match_gives_nothing) {
    uint32_t count = 9;
    // The odd pointer and the count of 9 are leftovers on purpose: finding null and 0 afterwards
    // proves that a failed query writes both outputs.
    ProtocolInstanceRecord *copies = reinterpret_cast<ProtocolInstanceRecord *>(0x1);
    EXPECT_EQ(getHandlesFromDatabase(&kGuid, &count, &copies), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(copies, nullptr);

    add(&a_, release_owner_a, kOtherGuid);
    count = 9;
    EXPECT_EQ(getHandlesFromDatabase(&kGuid, &count, &copies), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(getHandlesFromDatabase(nullptr, &count, &copies), -1);
    EXPECT_EQ(getHandlesFromDatabase(&kOtherGuid, nullptr, &copies), -1);
    EXPECT_EQ(copies, nullptr);
    // a_ is registered under this GUID and would match, yet its count is still 0 below: a call
    // with a missing output pointer takes no reference.
    EXPECT_EQ(getHandlesFromDatabase(&kOtherGuid, &count, nullptr), -1);
    EXPECT_EQ(getRefCount(&a_), 0);
}

TEST_F(InstanceDatabaseTest, failed_allocations_change_nothing) {
    add(&a_, release_owner_a);
    {
        // Fails the first allocation inside the scope. The braces end the failure before the list
        // is inspected, since building a vector allocates too.
        AllocationFailure failure(1);
        EXPECT_EQ(addProtocolInstanceToDB(&kGuid, &b_, release_owner_a, nullptr), -1);
        EXPECT_TRUE(failure.fired());
    }
    EXPECT_EQ(listed(), std::vector<void *>{&a_});

    uint32_t count = 9;
    ProtocolInstanceRecord *copies = nullptr;
    {
        AllocationFailure failure(1);
        EXPECT_EQ(getHandlesFromDatabase(&kGuid, &count, &copies), -1);
        EXPECT_TRUE(failure.fired());
    }
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(copies, nullptr);
    // A reference taken before the allocation failed would show here as 1, and nobody would be
    // left to give it back.
    EXPECT_EQ(getRefCount(&a_), 0);
}

// The owner's release function waits for the whole group. With a_ and b_ both at 1, releasing a_
// leaves its record in place at 0, and releasing b_ then calls the function once and removes both
// records.
TEST_F(InstanceDatabaseTest, last_release_of_an_owner_runs_its_release_function_once) {
    add(&a_, release_owner_a);
    add(&b_, release_owner_a);
    incrementRefCount(&a_);
    incrementRefCount(&b_);

    EXPECT_EQ(freeProtocolInstance(&a_), 0);
    EXPECT_EQ(g_owner_a_releases, 0);
    EXPECT_EQ(getRefCount(&a_), 0);
    EXPECT_EQ(listed(), (std::vector<void *>{&a_, &b_}));

    EXPECT_EQ(freeProtocolInstance(&b_), 0);
    EXPECT_EQ(g_owner_a_releases, 1);
    EXPECT_EQ(handleDatabase, nullptr);
    // By now the instance is unknown. The call still returns 0 and does not run the release
    // function a second time.
    EXPECT_EQ(freeProtocolInstance(&b_), 0);
    EXPECT_EQ(g_owner_a_releases, 1);
}

// The list is c, a, d, b, so the records to remove stand in the middle and at the end. b_ was
// never referenced and so does not hold the group back; it goes together with a_.
TEST_F(InstanceDatabaseTest, release_removes_unreferenced_siblings_wherever_they_stand) {
    add(&c_, release_owner_b);
    add(&a_, release_owner_a);
    add(&d_, release_owner_b);
    add(&b_, release_owner_a); // never referenced
    incrementRefCount(&a_);
    incrementRefCount(&d_);

    EXPECT_EQ(freeProtocolInstance(&a_), 0);
    EXPECT_EQ(g_owner_a_releases, 1);
    EXPECT_EQ(g_owner_b_releases, 0);
    // c_ has no reference either but belongs to the other owner, so it stays: a release touches
    // only the group of the released instance.
    EXPECT_EQ(listed(), (std::vector<void *>{&c_, &d_}));
    EXPECT_TRUE(g_cleaned.empty());
}

// The release function runs without the lock: it may use the database, and
// a sibling it references meanwhile stays.
int *g_sibling_to_keep = nullptr;
void release_keeping_sibling() {
    EXPECT_EQ(incrementRefCount(g_sibling_to_keep), 0);
    // Expects exactly 1, which holds only while the sibling was at 0 before and this function has
    // run once.
    EXPECT_EQ(getRefCount(g_sibling_to_keep), 1);
}

TEST_F(InstanceDatabaseTest, sibling_referenced_during_release_stays) {
    g_sibling_to_keep = &b_;
    add(&a_, release_keeping_sibling);
    add(&b_, release_keeping_sibling);
    // The contrast to b_: nobody references it during the release, so it is removed along with a_.
    // The counts that decide are therefore those found after the release function has returned.
    add(&c_, release_keeping_sibling);
    incrementRefCount(&a_);
    EXPECT_EQ(freeProtocolInstance(&a_), 0);
    EXPECT_EQ(listed(), std::vector<void *>{&b_});
}

// The count is unsigned, so 0 minus 1 becomes 0xFFFFFFFF, which getRefCount hands out as -1. As
// the result is not 0, the owner is not released and the record stays.
TEST_F(InstanceDatabaseTest, release_without_reference_wraps_the_count) {
    add(&a_, release_owner_a);
    EXPECT_EQ(freeProtocolInstance(&a_), 0);
    EXPECT_EQ(handleDatabase->refCount, 0xFFFFFFFFu);
    EXPECT_EQ(getRefCount(&a_), -1);
    EXPECT_EQ(g_owner_a_releases, 0);
    EXPECT_EQ(freeProtocolInstance(&b_), 0);
}

// Cleanup callbacks run with the database lock held.
int g_lock_held_in_callback = -1;
void cleanup_checking_lock(void *) {
    // On a semaphore that is already taken, sem_trywait fails with EAGAIN. The result is 1 for
    // held and 0 for anything else, while the initial -1 means that the callback did not run.
    g_lock_held_in_callback = sem_trywait(&handleDatabaseLock) == -1 && errno == EAGAIN ? 1 : 0;
}

// Destroying ignores the count: a_ goes although it is referenced once. Its callback runs, but the
// owner's release function does not.
TEST_F(InstanceDatabaseTest, destroy_removes_a_referenced_instance_after_its_callback) {
    add(&a_, release_owner_a);
    add(&b_, release_owner_b);
    incrementRefCount(&a_);
    EXPECT_EQ(registerCleanupCallback(&a_, record_cleanup), 0);
    EXPECT_EQ(registerCleanupCallback(&a_, cleanup_checking_lock), 0);
    EXPECT_EQ(destroyProtocolInstance(&a_), 0);
    EXPECT_EQ(g_lock_held_in_callback, 1);
    EXPECT_TRUE(g_cleaned.empty()); // the later callback replaced the earlier
    EXPECT_EQ(listed(), std::vector<void *>{&b_});
    EXPECT_EQ(g_owner_a_releases, 0);
    EXPECT_EQ(destroyProtocolInstance(&a_), 0);
}

TEST_F(InstanceDatabaseTest, destroy_takes_the_unreferenced_rest_of_the_owner_along) {
    add(&a_, release_owner_a);
    add(&d_, release_owner_b);
    add(&b_, release_owner_a);
    add(&c_, release_owner_a);
    for (int *instance : {&a_, &b_, &c_}) {
        registerCleanupCallback(instance, record_cleanup);
    }
    EXPECT_EQ(destroyProtocolInstance(&b_), 0);
    // The named instance is cleaned first, then its unreferenced siblings in list order, hence b,
    // a, c. d_ has another owner and is left alone.
    EXPECT_EQ(g_cleaned, (std::vector<void *>{&b_, &a_, &c_}));
    EXPECT_EQ(listed(), std::vector<void *>{&d_});
    EXPECT_EQ(g_owner_a_releases, 0);
}

// One referenced sibling protects the rest: c_ is at 1, so b_ stays as well although its own count
// is 0, and only a_ is removed.
TEST_F(InstanceDatabaseTest, destroy_leaves_the_owner_while_a_sibling_is_referenced) {
    add(&a_, release_owner_a);
    add(&b_, release_owner_a);
    add(&c_, release_owner_a);
    incrementRefCount(&c_);
    EXPECT_EQ(destroyProtocolInstance(&a_), 0);
    EXPECT_EQ(listed(), (std::vector<void *>{&b_, &c_}));
}

TEST_F(InstanceDatabaseTest, cleanup_callback_needs_a_registered_instance) {
    // An empty database gives -2, whereas an unknown instance in a filled one gives -1, as do null
    // arguments.
    EXPECT_EQ(registerCleanupCallback(&a_, record_cleanup), -2);
    add(&a_, release_owner_a);
    EXPECT_EQ(registerCleanupCallback(&b_, record_cleanup), -1);
    EXPECT_EQ(registerCleanupCallback(nullptr, record_cleanup), -1);
    EXPECT_EQ(registerCleanupCallback(&a_, nullptr), -1);
    EXPECT_EQ(registerCleanupCallback(&a_, record_cleanup), 0);
    EXPECT_EQ(handleDatabase->cleanupCallback, record_cleanup);
}

// One address has two records with different owners and GUIDs. References, callbacks and releases
// all reach the first; the second is acted on only after the first has gone.
TEST_F(InstanceDatabaseTest, instance_registered_twice_is_acted_on_through_its_first_record) {
    ProtocolInstanceRecord *first = add(&a_, release_owner_a);
    ProtocolInstanceRecord *second = add(&a_, release_owner_b, kOtherGuid);
    EXPECT_EQ(incrementRefCount(&a_), 0);
    EXPECT_EQ(first->refCount, 1u);
    EXPECT_EQ(second->refCount, 0u);
    EXPECT_EQ(registerCleanupCallback(&a_, record_cleanup), 0);
    EXPECT_EQ(second->cleanupCallback, nullptr);
    EXPECT_EQ(freeProtocolInstance(&a_), 0);
    EXPECT_EQ(g_owner_a_releases, 1);
    EXPECT_EQ(handleDatabase, second);
    EXPECT_EQ(destroyProtocolInstance(&a_), 0);
    EXPECT_EQ(handleDatabase, nullptr);
    // The callback was attached to the first record, which left through a release, and a release
    // does not run callbacks. The second record had none when it was destroyed.
    EXPECT_TRUE(g_cleaned.empty());
}

TEST_F(InstanceDatabaseTest, operations_on_unknown_instances_succeed_and_change_nothing) {
    EXPECT_EQ(incrementRefCount(&a_), 0);
    EXPECT_EQ(getRefCount(&a_), 0);
    EXPECT_EQ(freeProtocolInstance(&a_), 0);
    EXPECT_EQ(destroyProtocolInstance(&a_), 0);
    add(&a_, release_owner_a);
    EXPECT_EQ(incrementRefCount(&b_), 0);
    // A count of 0 does not tell an unknown instance from a registered one without references:
    // both lines here give the same answer.
    EXPECT_EQ(getRefCount(&b_), 0);
    EXPECT_EQ(getRefCount(&a_), 0);
    EXPECT_EQ(addProtocolInstanceToDB(nullptr, &b_, release_owner_a, nullptr), -1);
    EXPECT_EQ(listed(), std::vector<void *>{&a_});
}

} // namespace
