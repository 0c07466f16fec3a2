// Start-up and tear-down of the registry, and what every registry call does
// while the registry is not initialised.
#include "registry_test_support.h"
#include "test_files.h"

#include <cerrno>
#include <semaphore.h>

namespace {

using namespace tbx::test;
using test_protocol::kAlpha;
using test_protocol::kBeta;

// Drives the registry from outside and judges it by return codes, its global lists and flag, and
// the events the test libraries report. The first test needs a registry that was never started, so
// it uses no fixture; the others start from a running registry and have it emptied afterwards.
// This helper fixes the INIT name and varies the clean-up name, which decides whether a tear-down
// reports CLEAN. The list of refused calls runs both before start-up and after tear-down, so both
// states must give the same codes.
int32_t load(const std::string &path, const char *clean, LibraryRecord **out) {
    return loadLibrary(path.c_str(), test_protocol::kInit, clean, nullptr, nullptr, out);
}

// Every call of the registry made while it is not initialised fails at once:
// none of them may wait on a lock that does not exist.
void expect_every_call_refused() {
    // Drops earlier events, such as the CLEAN of a tear-down just made, so that the empty list
    // expected at the end speaks for these calls alone.
    clear_protocol_events();
    GUID guid = test_protocol::guid_of(kAlpha);
    int instance = 0;
    // Starts away from 0, so the later check for 0 proves that the failed lookup wrote the count.
    uint32_t count = 7;
    ProtocolInstanceRecord *copies = nullptr;
    void **instances = nullptr;
    LibraryRecord *record = nullptr;
    auto noop = [](void *) {};

    EXPECT_EQ(addProtocolInstanceToDB(&guid, &instance, nullptr, nullptr), -2);
    EXPECT_EQ(getHandlesFromDatabase(&guid, &count, &copies), -2);
    EXPECT_EQ(incrementRefCount(&instance), -2);
    EXPECT_EQ(getRefCount(&instance), -2);
    EXPECT_EQ(freeProtocolInstance(&instance), -2);
    EXPECT_EQ(destroyProtocolInstance(&instance), -2);
    EXPECT_EQ(registerCleanupCallback(&instance, noop), -2);
    // A null instance gives -1 even here, so the argument is judged before the missing start-up,
    // which would give -2.
    EXPECT_EQ(registerCleanupCallback(nullptr, noop), -1);

    EXPECT_EQ(load(protocol_path(kAlpha), nullptr, &record), -1);
    EXPECT_EQ(unloadLibrary(protocol_path(kAlpha).c_str(), nullptr), 0u);
    EXPECT_EQ(unloadLibrary(nullptr, nullptr), 255u);

    // The map names a real library, so the lookups below cannot fail merely for want of a map
    // file.
    write_guid_map({section_of(kAlpha)});
    const std::string messages = capture_stderr([&] {
        EXPECT_EQ(getProtocolInstanceByGuid(&guid, &count, &instances), -1);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(instances, nullptr);
        EXPECT_EQ(getProtocolInstanceByGuid2(&guid, &count, &instances, 1), -1);
        EXPECT_EQ(sendCommandByGuid(&guid, 1, 2, 3, 4, 5), EFI_DEVICE_ERROR);
    });
    EXPECT_EQ(messages, "");
    EXPECT_TRUE(protocol_events().empty());
}

TEST(RegistryState, calls_before_start_up_fail_at_once) {
    EXPECT_EQ(inited, 0);
    EXPECT_EQ(cleanupLinuxEfiLib(), -2);
    expect_every_call_refused();
    EXPECT_EQ(libDatabase, nullptr);
    EXPECT_EQ(handleDatabase, nullptr);
}

class RegistryStateTest : public RegistryTest {};

TEST_F(RegistryStateTest, start_up_twice_creates_the_locks_once) {
    EXPECT_EQ(inited, 1);
    // Takes the lock from 1 to 0, which makes a second creation visible.
    ASSERT_EQ(sem_wait(&handleDatabaseLock), 0);
    initLinuxEfiLib();
    // A second creation would have set the taken lock back to 1.
    EXPECT_EQ(sem_trywait(&handleDatabaseLock), -1);
    EXPECT_EQ(errno, EAGAIN);
    // Brings the lock back to 1 before the fixture's tear-down calls the registry again.
    sem_post(&handleDatabaseLock);
}

TEST_F(RegistryStateTest, tear_down_is_refused_while_an_instance_is_registered) {
    LibraryRecord *record = nullptr;
    ASSERT_EQ(load(protocol_path(kAlpha), test_protocol::kClean, &record), 0);
    int instance = 0;
    const GUID guid = test_protocol::guid_of(kAlpha);
    ASSERT_EQ(addProtocolInstanceToDB(&guid, &instance, nullptr, nullptr), 0);

    EXPECT_EQ(cleanupLinuxEfiLib(), -1);
    EXPECT_EQ(protocol_event_count("alpha:CLEAN"), 0);
    EXPECT_EQ(inited, 1);
    // The refused tear-down left the registry usable: the count goes from 0 to 1, and the destroy
    // below succeeds even with that reference held.
    EXPECT_EQ(incrementRefCount(&instance), 0);
    EXPECT_EQ(getRefCount(&instance), 1);
    EXPECT_EQ(destroyProtocolInstance(&instance), 0);
    EXPECT_EQ(cleanupLinuxEfiLib(), 0);
}

TEST_F(RegistryStateTest, tear_down_cleans_every_library_and_keeps_them_listed) {
    LibraryRecord *alpha = nullptr;
    LibraryRecord *beta = nullptr;
    ASSERT_EQ(load(protocol_path(kAlpha), test_protocol::kClean, &alpha), 0);
    // Beta is loaded without a clean-up name, so the tear-down reports CLEAN for alpha alone.
    ASSERT_EQ(load(protocol_path(kBeta), nullptr, &beta), 0);

    EXPECT_EQ(cleanupLinuxEfiLib(), 0);
    EXPECT_EQ(inited, 0);
    EXPECT_EQ(protocol_events(), std::vector<std::string>{"alpha:CLEAN"});
    EXPECT_EQ(libDatabase, alpha);
    EXPECT_EQ(alpha->next, beta);
    EXPECT_TRUE(library_is_open(protocol_path(kAlpha)));
    EXPECT_TRUE(library_is_open(protocol_path(kBeta)));
    EXPECT_EQ(cleanupLinuxEfiLib(), -2);
    expect_every_call_refused();

    initLinuxEfiLib();
    LibraryRecord *again = nullptr;
    // Loading a listed library again returns its old record. No clean-up name is given this time,
    // yet the unload below still reports CLEAN, so the record keeps the function found by the
    // first load.
    EXPECT_EQ(load(protocol_path(kAlpha), nullptr, &again), 0);
    EXPECT_EQ(again, alpha);
    EXPECT_EQ(load(protocol_path(kBeta), test_protocol::kClean, &again), 0);
    EXPECT_EQ(again, beta);
    // The later unload runs CLEAN once more before closing.
    clear_protocol_events();
    EXPECT_EQ(unloadLibrary(nullptr, alpha), 1u);
    EXPECT_EQ(protocol_events(), std::vector<std::string>{"alpha:CLEAN"});
}

TEST_F(RegistryStateTest, cleaning_all_libraries_changes_nothing) {
    LibraryRecord *alpha = nullptr;
    ASSERT_EQ(load(protocol_path(kAlpha), test_protocol::kClean, &alpha), 0);
    cleanup_all_libs();
    cleanup_all_libs();
    // Each pass runs CLEAN again, one report per call, since cleaning does not drop the entry
    // point from the record.
    EXPECT_EQ(protocol_event_count("alpha:CLEAN"), 2);
    EXPECT_EQ(libDatabase, alpha);
    EXPECT_EQ(inited, 1);
}

} // namespace
