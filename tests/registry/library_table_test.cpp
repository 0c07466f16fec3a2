// The loaded-library table: one record per path, entry points resolved at
// the first load, CLEAN before closing, failures that leave nothing open.
#include "fault_injection.h"
#include "registry_test_support.h"
#include "test_files.h"
#include "thread_barrier.h"

#include <dlfcn.h>

#include <cerrno>
#include <semaphore.h>
#include <thread>

namespace {

using namespace tbx::test;
using test_protocol::kAlpha;
using test_protocol::kBeta;
using test_protocol::kGamma;

// The tests call loadLibrary and unloadLibrary directly, without a GUID map, and then check three
// things: the doubly linked list headed by libDatabase, the events the test libraries report, and
// whether the file is still open in the process.
class LibraryTableTest : public RegistryTest {
  protected:
    // Loads path with the usual INIT name and returns its record. EXPECT is used because gtest's
    // ASSERT macros need a function returning void; a failed load therefore comes back as null,
    // and a caller that follows the pointer must rely on the load having worked. A null name
    // leaves that entry point out.
    static LibraryRecord *load(const std::string &path, const char *clean = test_protocol::kClean,
                               const char *refresh = test_protocol::kRefresh,
                               const char *cmd = test_protocol::kCommand) {
        LibraryRecord *record = nullptr;
        EXPECT_EQ(loadLibrary(path.c_str(), test_protocol::kInit, clean, refresh, cmd, &record), 0);
        return record;
    }
    const std::string alpha_ = protocol_path(kAlpha);
};

TEST_F(LibraryTableTest, load_opens_the_library_once_per_path) {
    LibraryRecord *record = load(alpha_);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(libDatabase, record);
    EXPECT_STREQ(record->path, alpha_.c_str());
    // Comparing the pointers, not the text: the record must hold its own copy, since the caller's
    // string may be gone long before the record is.
    EXPECT_NE(record->path, alpha_.c_str());
    EXPECT_EQ(record->init, dlsym(record->dlHandle, test_protocol::kInit));
    EXPECT_EQ(record->clean, dlsym(record->dlHandle, test_protocol::kClean));
    EXPECT_EQ(record->refresh, dlsym(record->dlHandle, test_protocol::kRefresh));
    EXPECT_EQ(record->cmd, dlsym(record->dlHandle, test_protocol::kCommand));
    EXPECT_EQ(record->next, nullptr);
    EXPECT_EQ(record->prev, nullptr);

    // Names given later change nothing: the first load's entry points stay.
    LibraryRecord *again = nullptr;
    // A first load with this INIT name would fail, so success shows that a known path is answered
    // from its record without resolving any name.
    EXPECT_EQ(loadLibrary(alpha_.c_str(), "NoSuchEntry", nullptr, nullptr, nullptr, &again), 0);
    EXPECT_EQ(again, record);
    EXPECT_NE(record->clean, nullptr);
    EXPECT_EQ(record->next, nullptr);
    // Loading only resolves entry points; INIT is left to the caller.
    EXPECT_TRUE(protocol_events().empty());
}

TEST_F(LibraryTableTest, two_spellings_of_one_file_give_two_records) {
    const std::string directory = alpha_.substr(0, alpha_.rfind('/'));
    // The second part starts with the slash, so "/dir/x.so" becomes "/dir/./x.so": the same file
    // under a different string. Records are matched by the text of the path, not by the file
    // behind it.
    const std::string other = directory + "/." + alpha_.substr(directory.size());
    LibraryRecord *first = load(alpha_);
    LibraryRecord *second = load(other);
    EXPECT_NE(first, second);
    // New records go to the end of the list, so its order is the order of loading.
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->prev, first);
}

TEST_F(LibraryTableTest, library_without_clean_is_closed_without_a_call) {
    LibraryRecord *record = load(alpha_, nullptr, nullptr, nullptr);
    EXPECT_EQ(record->clean, nullptr);
    EXPECT_EQ(record->refresh, nullptr);
    EXPECT_EQ(record->cmd, nullptr);
    EXPECT_EQ(unloadLibrary(alpha_.c_str(), nullptr), 1u);
    EXPECT_TRUE(protocol_events().empty());
    EXPECT_EQ(libDatabase, nullptr);
    EXPECT_FALSE(library_is_open(alpha_));
}

struct LoadFailure {
    const char *what;
    std::string path;
    const char *init, *clean, *refresh, *cmd;
    std::string message;
};

TEST_F(LibraryTableTest, failed_load_writes_its_message_and_leaves_nothing_open) {
    write_file("/tmp/not_a_library.so", "plain text\n");
    const std::string located = "Couldn't locate entry point NoSuchEntry in shared lib " + alpha_;
    // Each row has a single cause of failure. In the first four, the library itself opens and one
    // name cannot be resolved, so the handle must be closed again. The last shows that a missing
    // INIT name is refused without a message, whereas the optional names may be null.
    const LoadFailure failures[] = {
        {"missing INIT", alpha_, "NoSuchEntry", nullptr, nullptr, nullptr, located + "\n"},
        {"missing CLEAN", alpha_, "TestInit", "NoSuchEntry", nullptr, nullptr, located + "\n"},
        {"missing REFRESH", alpha_, "TestInit", nullptr, "NoSuchEntry", nullptr, located + "\n"},
        {"missing CMD", alpha_, "TestInit", nullptr, nullptr, "NoSuchEntry", located + "\n"},
        {"no such file", "/tmp/no_such_library.so", "TestInit", nullptr, nullptr, nullptr,
         "Couldn't open shared lib /tmp/no_such_library.so\n"},
        {"not a shared object", "/tmp/not_a_library.so", "TestInit", nullptr, nullptr, nullptr,
         "Couldn't open shared lib /tmp/not_a_library.so\n"},
        {"no INIT name", alpha_, nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const LoadFailure &failure : failures) {
        SCOPED_TRACE(failure.what);
        // A marker that is never followed, only compared: a failed load must leave the caller's
        // pointer as it was, not even set it to null.
        LibraryRecord *record = reinterpret_cast<LibraryRecord *>(0x1);
        const std::string messages = capture_stderr([&] {
            EXPECT_EQ(loadLibrary(failure.path.c_str(), failure.init, failure.clean,
                                  failure.refresh, failure.cmd, &record),
                      -1);
        });
        EXPECT_EQ(messages, failure.message);
        EXPECT_EQ(record, reinterpret_cast<LibraryRecord *>(0x1));
        EXPECT_EQ(libDatabase, nullptr);
        EXPECT_FALSE(library_is_open(failure.path));
    }
    EXPECT_EQ(loadLibrary(nullptr, "TestInit", nullptr, nullptr, nullptr, nullptr), -1);
    // Path and INIT name are good here, so the null result pointer alone causes the refusal.
    EXPECT_EQ(loadLibrary(alpha_.c_str(), "TestInit", nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(LibraryTableTest, failed_allocation_leaves_the_table_unchanged) {
    LibraryRecord *record = nullptr;
    const std::string messages = capture_stderr([&] {
        // Each run must fail and print one line, hence the doubled text below; fired() rules out a
        // run that failed for some other reason.
        for (std::size_t n : {1, 2}) {
            AllocationFailure failure(n);
            EXPECT_EQ(loadLibrary(alpha_.c_str(), "TestInit", nullptr, nullptr, nullptr, &record),
                      -1);
            EXPECT_TRUE(failure.fired());
        }
    });
    EXPECT_EQ(messages, "Couldn't allocate memory for entry structure!\n"
                        "Couldn't allocate memory for entry structure!\n");
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(libDatabase, nullptr);
    EXPECT_FALSE(library_is_open(alpha_));
}

TEST_F(LibraryTableTest, load_survives_any_failed_allocation) {
    LibraryRecord *record = nullptr;
    int32_t result = -1;
    capture_stderr([&] {
        // A load may fail or succeed despite a failed allocation; either is accepted as long as
        // the state is consistent. A success must be unloaded before the next run, or that run
        // would merely find the existing record.
        sweep_allocation_failures(
            [&] {
                result =
                    loadLibrary(alpha_.c_str(), "TestInit", "TestClean", nullptr, nullptr, &record);
            },
            [&](std::size_t) {
                if (result == 0) {
                    EXPECT_EQ(unloadLibrary(nullptr, record), 1u);
                }
                EXPECT_EQ(libDatabase, nullptr);
                EXPECT_FALSE(library_is_open(alpha_));
            });
    });
    // The sweep's final run is not followed by the check above, so its record is still loaded
    // here.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(libDatabase, record);
}

TEST_F(LibraryTableTest, unload_relinks_the_remaining_records) {
    LibraryRecord *alpha = load(alpha_);
    LibraryRecord *beta = load(protocol_path(kBeta));
    LibraryRecord *gamma = load(protocol_path(kGamma));

    // The head goes first, by path, and then the new head, by record: each time libDatabase must
    // move on and the new head's prev must become null.
    EXPECT_EQ(unloadLibrary(alpha_.c_str(), nullptr), 1u);
    EXPECT_EQ(libDatabase, beta);
    EXPECT_EQ(beta->prev, nullptr);
    EXPECT_EQ(beta->next, gamma);
    EXPECT_EQ(unloadLibrary(nullptr, beta), 1u);
    EXPECT_EQ(libDatabase, gamma);
    EXPECT_EQ(gamma->prev, nullptr);
    EXPECT_EQ(gamma->next, nullptr);
    EXPECT_EQ(protocol_events(), (std::vector<std::string>{"alpha:CLEAN", "beta:CLEAN"}));
    EXPECT_FALSE(library_is_open(alpha_));
    (void)alpha;
}

TEST_F(LibraryTableTest, unload_of_middle_record_joins_its_neighbours) {
    LibraryRecord *alpha = load(alpha_);
    load(protocol_path(kBeta));
    LibraryRecord *gamma = load(protocol_path(kGamma));
    EXPECT_EQ(unloadLibrary(protocol_path(kBeta).c_str(), nullptr), 1u);
    EXPECT_EQ(alpha->next, gamma);
    EXPECT_EQ(gamma->prev, alpha);
}

TEST_F(LibraryTableTest, unload_takes_the_first_record_either_argument_names) {
    LibraryRecord *alpha = load(alpha_);
    LibraryRecord *beta = load(protocol_path(kBeta));
    // The arguments name different records. The list is searched from its head for a record
    // matching either one, so alpha goes because it comes before beta, and beta stays.
    EXPECT_EQ(unloadLibrary(alpha_.c_str(), beta), 1u);
    EXPECT_EQ(libDatabase, beta);
    // alpha is stale by now and serves only as an address that matches nothing; the path finds
    // beta.
    EXPECT_EQ(unloadLibrary(protocol_path(kBeta).c_str(), alpha), 1u);
    EXPECT_EQ(libDatabase, nullptr);
    EXPECT_EQ(protocol_events(), (std::vector<std::string>{"alpha:CLEAN", "beta:CLEAN"}));
}

TEST_F(LibraryTableTest, unload_without_match_changes_nothing) {
    LibraryRecord *alpha = load(alpha_);
    LibraryRecord unknown{};
    EXPECT_EQ(unloadLibrary("/tmp/not_loaded.so", nullptr), 0u);
    // A record is matched by address, so one that was never linked into the list is simply not
    // found.
    EXPECT_EQ(unloadLibrary(nullptr, &unknown), 0u);
    // Naming nothing at all gives 255, which keeps it apart from 0, a search without a match.
    EXPECT_EQ(unloadLibrary(nullptr, nullptr), 255u);
    EXPECT_EQ(libDatabase, alpha);
    EXPECT_TRUE(protocol_events().empty());
}

TEST_F(LibraryTableTest, clean_runs_under_the_table_lock_and_may_destroy_instances) {
    LibraryRecord *alpha = load(alpha_);
    // INIT is called by hand so that an instance is registered for CLEAN to destroy.
    ASSERT_EQ(alpha->init(), 0);
    ASSERT_NE(handleDatabase, nullptr);
    // Stays -1 if CLEAN never runs, which the check below tells apart from a lock found free (0).
    int table_lock_taken = -1;
    on_protocol_event("alpha:CLEAN", [&] {
        // sem_trywait fails with EAGAIN when the semaphore is already taken. A plain sem_wait
        // would hang, as the unload holding the lock is waiting for this very call to return.
        table_lock_taken = sem_trywait(&libDatabaseLock) == -1 && errno == EAGAIN ? 1 : 0;
    });
    EXPECT_EQ(unloadLibrary(nullptr, alpha), 1u);
    EXPECT_EQ(table_lock_taken, 1);
    EXPECT_EQ(handleDatabase, nullptr);
}

TEST_F(LibraryTableTest, concurrent_loads_of_a_new_path_end_with_one_record) {
    constexpr int kThreads = 8;
    ThreadBarrier start(kThreads);
    LibraryRecord *records[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // The barrier releases all threads together, so that several can find the path missing
            // at the same time.
            start.arrive_and_wait();
            EXPECT_EQ(
                loadLibrary(alpha_.c_str(), "TestInit", "TestClean", nullptr, nullptr, &records[i]),
                0);
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (LibraryRecord *record : records) {
        EXPECT_EQ(record, libDatabase);
    }
    ASSERT_NE(libDatabase, nullptr);
    EXPECT_EQ(libDatabase->next, nullptr);
    // Eight loads need only one unload, as records do not count their loads. The file being closed
    // afterwards also shows that no thread left an extra dlopen handle behind.
    EXPECT_EQ(unloadLibrary(alpha_.c_str(), nullptr), 1u);
    EXPECT_FALSE(library_is_open(alpha_));
}

} // namespace
