// Looking protocols up by GUID end to end: the database answers what is
// registered; a miss loads the library of the GUID map file and runs INIT;
// a refresh runs REFRESH for a registered protocol.
#include "fault_injection.h"
#include "registry_test_support.h"
#include "test_files.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <semaphore.h>
#include <thread>

namespace {

using namespace tbx::test;
using test_protocol::kAlpha;
using test_protocol::kEmpty;
using test_protocol::kFailing;
using test_protocol::kPair;

// Runs lookups and checks them from four sides: the pointers handed out, the reference counts, the
// entry points that ran and the text on stderr. The expected pointers are addresses inside the
// loaded library, which instances_of() finds through the library table and dlsym. A plain lookup
// that succeeds adds one reference to each instance it hands out, so the counts tell how many
// hand-outs took place. Tests that provoke failures reset the registry between runs, because a
// kept library or instance would change the path of the next lookup.
class ProtocolLookupTest : public RegistryTest {
  protected:
    // The instances of a variant's library, which must be loaded.
    static int *instances_of(const test_protocol::Variant &variant) {
        // Walks the table without taking its lock, so call it only while no other thread loads or
        // unloads. The result points into the library's own memory and is valid only as long as
        // the library stays open.
        for (LibraryRecord *record = libDatabase; record != nullptr; record = record->next) {
            if (protocol_path(variant) == record->path) {
                return static_cast<int *>(dlsym(record->dlHandle, test_protocol::kInstances));
            }
        }
        return nullptr;
    }
    static bool is_loaded(const test_protocol::Variant &variant) {
        // Rests on the library exporting the instances symbol: one that is loaded without it would
        // count as not loaded.
        return instances_of(variant) != nullptr;
    }
};

TEST_F(ProtocolLookupTest, miss_loads_the_library_and_hands_out_what_init_registered) {
    write_guid_map({section_of(kPair)});
    Lookup first;
    look_up(first, test_protocol::guid_of(kPair));
    ASSERT_EQ(first.result, 0);
    int *instances = instances_of(kPair);
    ASSERT_NE(instances, nullptr);
    // Compares addresses as well as their order: the instances come back in the order of the
    // library's array.
    EXPECT_EQ(first.found(), (std::vector<void *>{&instances[0], &instances[1]}));
    EXPECT_EQ(getRefCount(&instances[0]), 1);
    EXPECT_EQ(getRefCount(&instances[1]), 1);

    // Answered from the database: the map file is no longer needed.
    unlink(kGuidMap);
    Lookup second;
    const GUID guid = test_protocol::guid_of(kPair);
    const std::string messages = capture_stderr([&] {
        second.result = getProtocolInstanceByGuid(&guid, &second.count, &second.instances);
    });
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(second.found(), first.found());
    // One reference from each of the two lookups; the single INIT event below shows that the
    // second ran no entry point.
    EXPECT_EQ(getRefCount(&instances[1]), 2);
    EXPECT_EQ(protocol_events(), std::vector<std::string>{"pair:INIT"});
}

TEST_F(ProtocolLookupTest, hit_touches_neither_map_file_nor_library_table) {
    int instance = 0;
    const GUID guid = test_protocol::guid_of(0x99);
    ASSERT_EQ(addProtocolInstanceToDB(&guid, &instance, nullptr, nullptr), 0);
    ASSERT_EQ(sem_wait(&libDatabaseLock), 0);
    // Were the table consulted, the lookup would wait for the lock held here.
    auto answer = std::async(std::launch::async, [&] {
        Lookup lookup;
        look_up(lookup, guid);
        // A failed lookup becomes an empty list, which the comparison with the one instance below
        // rejects.
        return lookup.result == 0 ? lookup.found() : std::vector<void *>{};
    });
    const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release the lock before get(): a lookup that does wait for the table could otherwise never
    // finish, and the test would hang instead of failing.
    sem_post(&libDatabaseLock);
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer.get(), std::vector<void *>{&instance});
    EXPECT_EQ(getRefCount(&instance), 1);
}

TEST_F(ProtocolLookupTest, hand_out_without_memory_counts_no_reference) {
    int instance = 0;
    const GUID guid = test_protocol::guid_of(0x99);
    ASSERT_EQ(addProtocolInstanceToDB(&guid, &instance, nullptr, nullptr), 0);
    Lookup lookup;
    const std::string messages = capture_stderr([&] {
        AllocationFailure failure(1);
        look_up(lookup, guid);
        // Makes sure that the lookup really met the failed allocation; otherwise the checks below
        // would prove nothing.
        EXPECT_TRUE(failure.fired());
    });
    expect_failed(lookup);
    EXPECT_EQ(messages, "Couldn't allocate space for protocol instances!\n");
    // The instance was found, but the caller got no array and so could never give a reference
    // back; the count must stay at 0.
    EXPECT_EQ(getRefCount(&instance), 0);
}

// The variant is held by pointer because the test tells the two kinds of failure apart by
// comparing addresses.
struct InitFailure {
    const char *what;
    const test_protocol::Variant *variant;
    std::string setting; // the UNLOAD_IF_NO_PROTO line, if any
    bool stays_loaded;
};

TEST_F(ProtocolLookupTest, failed_init_unloads_the_library_unless_told_not_to) {
    // In this table only the lower-case "false" keeps the library; "False", an empty value and a
    // missing line all let it be unloaded.
    const InitFailure cases[] = {
        {"status, no setting", &kFailing, "", false},
        {"status, setting False", &kFailing, "UNLOAD_IF_NO_PROTO = False\n", false},
        {"status, setting false", &kFailing, "UNLOAD_IF_NO_PROTO = false\n", true},
        {"nothing registered, no setting", &kEmpty, "", false},
        {"nothing registered, setting empty", &kEmpty, "UNLOAD_IF_NO_PROTO =\n", false},
        {"nothing registered, setting false", &kEmpty, "UNLOAD_IF_NO_PROTO = false\n", true},
    };
    for (const InitFailure &failure : cases) {
        SCOPED_TRACE(failure.what);
        const test_protocol::Variant &variant = *failure.variant;
        MapSection section = section_of(variant);
        section.extra = failure.setting;
        write_guid_map({section});
        clear_protocol_events();
        Lookup lookup;
        const std::string messages =
            capture_stderr([&] { look_up(lookup, test_protocol::guid_of(variant)); });
        expect_failed(lookup);
        // The failing variant's INIT returns a bad status, which is reported as such. The empty
        // variant's INIT succeeds but registers nothing, which comes to light only when the
        // database is searched again after the load.
        EXPECT_EQ(messages,
                  &variant == &kFailing
                      ? "Entry point returned bad\n"
                      : section.path + ": Database still doesn't have GUID even after load...\n");
        EXPECT_EQ(is_loaded(variant), failure.stays_loaded);
        // Checked apart from the table, since a library can lose its record and still be open, as
        // it does while one of its commands runs.
        EXPECT_EQ(library_is_open(section.path), failure.stays_loaded);
        // CLEAN belongs to unloading: it runs once for a library that goes and not at all for one
        // that stays.
        EXPECT_EQ(protocol_event_count(std::string(variant.name) + ":CLEAN"),
                  failure.stays_loaded ? 0 : 1);
        // A library kept by one case would otherwise be found already loaded by the next case with
        // the same variant.
        reset_registry();
        initLinuxEfiLib();
    }
}

TEST_F(ProtocolLookupTest, library_kept_after_failed_init_is_initialised_again) {
    MapSection section = section_of(kEmpty);
    section.extra = "UNLOAD_IF_NO_PROTO = false\n";
    write_guid_map({section});
    Lookup first, second;
    capture_stderr([&] {
        look_up(first, test_protocol::guid_of(kEmpty));
        look_up(second, test_protocol::guid_of(kEmpty));
    });
    expect_failed(second);
    // The first INIT left no instance, so the second lookup misses again and runs INIT once more,
    // on the library already in the table: two INITs but one record.
    EXPECT_EQ(protocol_event_count("empty:INIT"), 2);
    ASSERT_NE(libDatabase, nullptr);
    EXPECT_EQ(libDatabase->next, nullptr);
}

TEST_F(ProtocolLookupTest, instances_kept_after_failed_init_answer_the_next_lookup) {
    MapSection section = section_of(kFailing);
    section.extra = "UNLOAD_IF_NO_PROTO = false\n";
    write_guid_map({section});
    Lookup first, second;
    // This lookup fails, yet INIT registered its instance before returning the bad status, and
    // with the library kept that instance stays in the database. The next lookup is therefore a
    // plain hit, and INIT is not run again.
    capture_stderr([&] { look_up(first, test_protocol::guid_of(kFailing)); });
    look_up(second, test_protocol::guid_of(kFailing));
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(second.found(), std::vector<void *>{instances_of(kFailing)});
    EXPECT_EQ(protocol_event_count("failing:INIT"), 1);
}

TEST_F(ProtocolLookupTest, guid_in_no_section_is_reported_in_its_text_form) {
    write_guid_map({section_of(kAlpha)});
    const GUID unknown = test_protocol::guid_of(0x77);
    Lookup lookup;
    const std::string messages = capture_stderr([&] { look_up(lookup, unknown); });
    expect_failed(lookup);
    EXPECT_EQ(messages,
              "Couldn't find protocol " + guid_text(unknown) + " in database or in map file!\n");
    // The map was read, but its one section carries another GUID, so nothing was loaded.
    EXPECT_EQ(libDatabase, nullptr);
}

TEST_F(ProtocolLookupTest, lookup_survives_any_failed_allocation) {
    write_guid_map({section_of(kAlpha)});
    const GUID guid = test_protocol::guid_of(kAlpha);
    Lookup lookup;
    const std::string messages = capture_stderr([&] {
        sweep_allocation_failures([&] { look_up(lookup, guid); },
                                  [&](std::size_t) {
                                      // A run may succeed although one of its allocations failed.
                                      // Its array is freed here because the same Lookup serves the
                                      // next run.
                                      if (lookup.result == 0) {
                                          std::free(lookup.instances);
                                      } else {
                                          expect_failed(lookup);
                                      }
                                      reset_registry();
                                      initLinuxEfiLib();
                                      write_guid_map({section_of(kAlpha)});
                                  });
    });
    ASSERT_EQ(lookup.result, 0);
    // Holds for the last run only: the reset after the earlier ones unloaded the library that
    // their pointers led into.
    EXPECT_EQ(lookup.found(), std::vector<void *>{instances_of(kAlpha)});
    // Each message searched for from here on proves that the sweep reached that step. This one
    // comes from lack of memory, not from a missing file, since the map is written anew before the
    // next run.
    EXPECT_NE(messages.find("Couldn't open or parse config file /etc/uefi_guid_map!\n"),
              std::string::npos);
    EXPECT_NE(messages.find("Couldn't allocate memory for library name!\n"), std::string::npos);
    EXPECT_NE(messages.find("Couldn't allocate memory for entry point name!\n"), std::string::npos);
    EXPECT_NE(messages.find("Couldn't allocate memory for entry structure!\n"), std::string::npos);
    EXPECT_NE(messages.find("Couldn't allocate space for protocol instances!\n"),
              std::string::npos);
}

TEST_F(ProtocolLookupTest, entry_point_name_without_memory_ends_the_lookup_before_loading) {
    write_guid_map({section_of(kAlpha)});
    const GUID guid = test_protocol::guid_of(kAlpha);
    int names_unread = 0;
    Lookup lookup;
    sweep_with_messages([&] { look_up(lookup, guid); },
                        [&](const std::string &messages) {
                            if (messages.find("Couldn't allocate memory for entry point name!\n") !=
                                std::string::npos) {
                                // Counts the runs in which a name could not be read. Such a run
                                // must fail before the library gets a record; failures at other
                                // allocations may end either way.
                                ++names_unread;
                                expect_failed(lookup);
                                EXPECT_EQ(libDatabase, nullptr);
                            } else if (lookup.result == 0) {
                                std::free(lookup.instances);
                            }
                            // A record made without one of its names would
                            // never resolve that entry point.
                            expect_every_entry_point_resolved();
                            reset_registry();
                            initLinuxEfiLib();
                            write_guid_map({section_of(kAlpha)});
                        });
    ASSERT_EQ(lookup.result, 0);
    EXPECT_EQ(names_unread, 4); // INIT, CLEAN, REFRESH and CMD
}

TEST_F(ProtocolLookupTest, unknown_guid_without_memory_for_its_text_is_reported_plainly) {
    write_guid_map({});
    const GUID unknown = test_protocol::guid_of(0x77);
    Lookup lookup;
    const std::string messages = capture_stderr([&] {
        sweep_allocation_failures([&] { look_up(lookup, unknown); },
                                  [&](std::size_t) {
                                      expect_failed(lookup);
                                      write_guid_map({});
                                  });
    });
    // Even the last run fails, as the GUID is mapped nowhere. The shorter message below, without
    // the GUID, is what remains when there is no memory for its text.
    expect_failed(lookup);
    EXPECT_NE(messages.find("Couldn't find protocol in database or in map file!\n"),
              std::string::npos);
}

TEST_F(ProtocolLookupTest, refresh_of_a_present_protocol_runs_refresh) {
    write_guid_map({section_of(kPair)});
    const GUID guid = test_protocol::guid_of(kPair);
    Lookup first;
    look_up(first, guid);
    ASSERT_EQ(first.result, 0);
    int *instances = instances_of(kPair);
    // The first instance unreferenced (its sibling keeps the owner), the
    // second with one reference.
    EXPECT_EQ(freeProtocolInstance(&instances[0]), 0);

    Lookup refreshed;
    look_up(refreshed, guid, 1);
    ASSERT_EQ(refreshed.result, 0);
    EXPECT_EQ(refreshed.found(),
              (std::vector<void *>{&instances[0], &instances[1], &instances[2]}));
    // The counts before the refresh are 0 and 1. The unreferenced instance goes from 0 to 2, its
    // sibling from 1 to 2, and the instance that REFRESH adds ends at 1. The step of two for the
    // first is expected, so a 1 there is a change in behaviour.
    EXPECT_EQ(getRefCount(&instances[0]), 2);
    EXPECT_EQ(getRefCount(&instances[1]), 2);
    EXPECT_EQ(getRefCount(&instances[2]), 1);
    EXPECT_EQ(protocol_events(), (std::vector<std::string>{"pair:INIT", "pair:REFRESH"}));
}

TEST_F(ProtocolLookupTest, failed_refresh_keeps_the_instances_in_use) {
    const GUID guid = test_protocol::guid_of(kPair);
    // The pair library loaded, its two instances held once by the application.
    const auto start = [&] {
        write_guid_map({section_of(kPair)});
        Lookup first;
        look_up(first, guid);
        ASSERT_EQ(first.result, 0);
        clear_protocol_events();
    };
    start();
    // Set once any run fails at the latest point, when REFRESH has already run and the array for
    // the caller cannot be allocated. Without such a run the sweep would not have tested that
    // references are given back, so the test requires one at the end.
    bool hand_out_failed = false;
    Lookup refreshed;
    sweep_with_messages([&] { look_up(refreshed, guid, 1); },
                        [&](const std::string &messages) {
                            if (refreshed.result == 0) {
                                // REFRESH could not register its instance and still succeeded.
                                std::free(refreshed.instances);
                            } else {
                                expect_failed(refreshed);
                                hand_out_failed |=
                                    protocol_event_count("pair:REFRESH") == 1 &&
                                    messages.find(
                                        "Couldn't allocate space for protocol instances!\n") !=
                                        std::string::npos;
                                // The application still holds both instances, so a failed refresh
                                // must not clean up or unload their library.
                                EXPECT_EQ(protocol_event_count("pair:CLEAN"), 0);
                                int *instances = instances_of(kPair);
                                ASSERT_NE(instances, nullptr);
                                // Back at the application's single reference: whatever the failed
                                // refresh counted for itself has been undone.
                                EXPECT_EQ(getRefCount(&instances[0]), 1);
                                EXPECT_EQ(getRefCount(&instances[1]), 1);
                            }
                            reset_registry();
                            initLinuxEfiLib();
                            start();
                        });
    ASSERT_EQ(refreshed.result, 0);
    EXPECT_TRUE(hand_out_failed);
}

TEST_F(ProtocolLookupTest, refresh_of_an_absent_protocol_runs_init) {
    write_guid_map({section_of(kAlpha)});
    Lookup lookup;
    // With nothing registered there is nothing to refresh, so the request ends as an ordinary
    // first load: INIT runs, REFRESH does not, and the count is 1. The 7 shows that a flag other
    // than 0 or 1 is accepted too.
    look_up(lookup, test_protocol::guid_of(kAlpha), 7);
    ASSERT_EQ(lookup.result, 0);
    EXPECT_EQ(getRefCount(lookup.instances[0]), 1);
    EXPECT_EQ(protocol_events(), std::vector<std::string>{"alpha:INIT"});
}

TEST_F(ProtocolLookupTest, refresh_without_refresh_entry_point_hands_out_as_it_stands) {
    MapSection section = section_of(kAlpha);
    // An empty name means that the library offers no REFRESH; the lookup then succeeds with the
    // instances already registered and still adds its reference, taking the count from 1 to 2.
    section.refresh = "";
    write_guid_map({section});
    const GUID guid = test_protocol::guid_of(kAlpha);
    Lookup first, refreshed;
    look_up(first, guid);
    look_up(refreshed, guid, 1);
    ASSERT_EQ(refreshed.result, 0);
    EXPECT_EQ(refreshed.found(), first.found());
    EXPECT_EQ(getRefCount(first.instances[0]), 2);
    EXPECT_EQ(protocol_events(), std::vector<std::string>{"alpha:INIT"});
}

TEST_F(ProtocolLookupTest, refresh_of_an_unmapped_protocol_fails_keeping_its_counts) {
    write_guid_map({section_of(kAlpha)});
    int instance = 0;
    const GUID guid = test_protocol::guid_of(0x99);
    ASSERT_EQ(addProtocolInstanceToDB(&guid, &instance, nullptr, nullptr), 0);
    // Starts from a count of 1, so that a reference dropped or left over by the failed refresh
    // would show.
    ASSERT_EQ(incrementRefCount(&instance), 0);
    Lookup lookup;
    // A plain lookup would be a hit here. A refresh also needs the library behind the GUID, and
    // with no section for it the lookup fails, with the same message as for an unknown GUID.
    const std::string messages = capture_stderr([&] { look_up(lookup, guid, 1); });
    expect_failed(lookup);
    EXPECT_EQ(messages,
              "Couldn't find protocol " + guid_text(guid) + " in database or in map file!\n");
    EXPECT_EQ(getRefCount(&instance), 1);
}

TEST_F(ProtocolLookupTest, plain_form_of_the_second_lookup_runs_nothing_for_a_hit) {
    write_guid_map({section_of(kAlpha)});
    const GUID guid = test_protocol::guid_of(kAlpha);
    Lookup first, second;
    look_up(first, guid);
    // A refresh value of 0 makes the second form behave like the first: a hit adds a reference and
    // runs no entry point.
    look_up(second, guid, 0);
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(getRefCount(second.instances[0]), 2);
    EXPECT_EQ(protocol_events(), std::vector<std::string>{"alpha:INIT"});
}

TEST_F(ProtocolLookupTest, null_arguments_are_refused) {
    const GUID guid = test_protocol::guid_of(kAlpha);
    // Both outputs start with values that no failed lookup may leave behind, so the checks after
    // the first call show that they were cleared. The address 0x1 is there to be overwritten, not
    // to be read.
    uint32_t count = 5;
    void **instances = reinterpret_cast<void **>(0x1);
    EXPECT_EQ(getProtocolInstanceByGuid(nullptr, &count, &instances), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(instances, nullptr);
    EXPECT_EQ(getProtocolInstanceByGuid(&guid, nullptr, &instances), -1);
    EXPECT_EQ(getProtocolInstanceByGuid2(&guid, &count, nullptr, 1), -1);
}

TEST_F(ProtocolLookupTest, concurrent_first_lookups_run_init_once) {
    write_guid_map({section_of(kAlpha)});
    const GUID guid = test_protocol::guid_of(kAlpha);
    std::mutex mutex;
    std::condition_variable changed;
    bool first_init_running = false;
    // Holds the first INIT open while a second lookup arrives. The handler runs within INIT, so
    // the load cannot complete before it returns.
    on_protocol_event("alpha:INIT", [&] {
        std::unique_lock lock(mutex);
        if (first_init_running) {
            changed.notify_all(); // a second INIT: the test fails below
            return;
        }
        first_init_running = true;
        changed.notify_all();
        // Give the second lookup the time to reach the load; a second INIT
        // would end the wait at once.
        changed.wait_for(lock, std::chrono::milliseconds(200),
                         [&] { return protocol_event_count("alpha:INIT") > 1; });
    });
    Lookup first, second;
    std::thread first_thread([&] { look_up(first, guid); });
    {
        // The second thread may start only once INIT is running. Started earlier, it might do the
        // load itself; started after the load, it would be a simple hit and test nothing about
        // waiting.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return first_init_running; });
    }
    std::thread second_thread([&] { look_up(second, guid); });
    second_thread.join();
    first_thread.join();
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(protocol_event_count("alpha:INIT"), 1);
    EXPECT_EQ(second.found(), first.found());
    // Two hand-outs of the one instance that the single INIT registered.
    EXPECT_EQ(getRefCount(first.instances[0]), 2);
}

} // namespace
