// Nothing of a protocol library is used after its end, and no lookup waits
// forever: a library stays mapped while one of its commands or entry points
// runs or a record of it is registered, whatever other threads unload; a
// lookup during a load is answered from the database; a CLEAN and a child
// made by fork never wait for a load that cannot finish; a refresh keeps
// the protocol it refreshes; protocols whose INITs look each other up load,
// from one thread or from two at once.
#include "registry_test_support.h"
#include "test_files.h"

#include "quordlog_capture.h"
#include "thread_barrier.h"

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace tbx::test;
using test_protocol::kAlpha;
using test_protocol::kFailing;
using test_protocol::kPing;
using test_protocol::kPong;
using test_protocol::kTwin;

// The debug log lines that hold text.
int logged_count(const std::string &text) {
    int count = 0;
    for (std::size_t i = 0; i < quordlog_capture_count(); ++i) {
        count += std::string(quordlog_capture_text(i)).find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// One thread's step that another waits for.
class Signal {
  public:
    void raise() {
        std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return raised_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

class LifetimeTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        quordlog_capture_clear();
    }
    const GUID alpha_ = test_protocol::guid_of(kAlpha);
    const std::string alpha_path_ = protocol_path(kAlpha);
    const GUID failing_ = test_protocol::guid_of(kFailing);
    const std::string failing_path_ = protocol_path(kFailing);
};

// Lookups, refreshes, releases, commands and unloads of protocols in load,
// from several threads at once: nothing of a library runs after its close
// (the sanitizers watch), nothing waits for ever, and everything ends
// unloaded and closed.
TEST_F(LifetimeTest, mixed_stress_ends_with_everything_closed) {
    write_guid_map({section_of(kAlpha), section_of(kFailing), section_of(kTwin)});
    const GUID twin = test_protocol::guid_of(kTwin);
    const GUID twin_second = test_protocol::guid_of(kTwin.also_registers);
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    const std::string messages = capture_stderr([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    Lookup found;
                    switch ((round + t) % 6) {
                    case 0:
                        look_up(found, alpha_);
                        break;
                    case 1:
                        look_up(found, alpha_, 1);
                        break;
                    case 2:
                        look_up(found, failing_);
                        break;
                    case 3:
                        look_up(found, (round & 1) != 0 ? twin : twin_second);
                        break;
                    case 4:
                        (void)sendCommandByGuid(&alpha_, 1, 2, 3, 4, 5);
                        break;
                    default:
                        (void)unloadLibrary(alpha_path_.c_str(), nullptr);
                        (void)unloadLibrary(protocol_path(kTwin).c_str(), nullptr);
                        break;
                    }
                    if (found.result == 0) {
                        for (void *instance : found.found()) {
                            freeProtocolInstance(instance);
                        }
                    }
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
    });
    EXPECT_EQ(messages.find("Couldn't wait"), std::string::npos) << messages;
    reset_registry();
    for (const auto &variant : {kAlpha, kFailing, kTwin}) {
        EXPECT_FALSE(library_is_open(protocol_path(variant))) << variant.name;
    }
    initLinuxEfiLib();
}

std::string cannot_wait(const GUID &guid) {
    return "Couldn't wait for protocol " + guid_text(guid) + ": its load waits for this lookup!\n";
}

std::string closed_late(const std::string &path) {
    return "unloadLibrary: closing " + path + ", unloaded while it was still in use";
}

struct UnloadDuringCommand {
    const char *what;
    uint32_t refresh; // the failing entry point: INIT (0) or REFRESH (1)
};

TEST_F(LifetimeTest, library_stays_open_until_its_running_command_returns) {
    const UnloadDuringCommand cases[] = {{"failing INIT", 0}, {"failing REFRESH", 1}};
    for (const UnloadDuringCommand &unload : cases) {
        SCOPED_TRACE(unload.what);
        if (unload.refresh != 0) {
            // A first lookup that fails but keeps the library and its instance.
            MapSection kept = section_of(kFailing);
            kept.extra = "UNLOAD_IF_NO_PROTO = false\n";
            write_guid_map({kept});
            Lookup first;
            capture_stderr([&] { look_up(first, failing_); });
            ASSERT_NE(handleDatabase, nullptr);
        }
        write_guid_map({section_of(kFailing)});
        clear_protocol_events();
        Signal running;
        Signal finish;
        on_protocol_event("failing:CMD 1 2 3 4 5", [&] {
            running.raise();
            finish.wait();
        });
        uint32_t status = 0xFFFFFFFF;
        std::thread command([&] { status = sendCommandByGuid(&failing_, 1, 2, 3, 4, 5); });
        running.wait();

        Lookup failed;
        const std::string messages =
            capture_stderr([&] { look_up(failed, failing_, unload.refresh); });
        expect_failed(failed);
        EXPECT_EQ(messages, "Entry point returned bad\n");
        EXPECT_EQ(protocol_event_count("failing:CLEAN"), 1);
        EXPECT_EQ(libDatabase, nullptr) << "unloaded";
        EXPECT_TRUE(library_is_open(failing_path_)) << "still open for the command";

        finish.raise();
        command.join();
        EXPECT_EQ(status, static_cast<uint32_t>(kFailing.cmd_status));
        EXPECT_FALSE(library_is_open(failing_path_)) << "closed as the command returned";
        reset_registry();
        initLinuxEfiLib();
    }
}

TEST_F(LifetimeTest, command_that_calls_the_registry_returns_into_its_library) {
    write_guid_map({section_of(kFailing)});
    uint32_t nested = 99;
    Lookup inner;
    on_protocol_event("failing:CMD 1 2 3 4 5", [&] {
        nested = sendCommandByGuid(&failing_, 9, 9, 9, 9, 9);
        look_up(inner, failing_); // INIT fails: the library is unloaded under the command
    });
    uint32_t status = 99;
    const std::string messages =
        capture_stderr([&] { status = sendCommandByGuid(&failing_, 1, 2, 3, 4, 5); });
    EXPECT_EQ(status, static_cast<uint32_t>(kFailing.cmd_status));
    EXPECT_EQ(nested, static_cast<uint32_t>(kFailing.cmd_status));
    expect_failed(inner);
    EXPECT_EQ(messages.rfind("Entry point returned bad\n", 0), 0u) << messages;
    EXPECT_EQ(logged_count(closed_late(failing_path_)), 1) << "closed as the command returned";
    EXPECT_EQ(protocol_events(),
              (std::vector<std::string>{"failing:CMD 1 2 3 4 5", "failing:CMD 9 9 9 9 9",
                                        "failing:INIT", "failing:INIT FAILS", "failing:CLEAN"}));
    EXPECT_EQ(libDatabase, nullptr);
    EXPECT_FALSE(library_is_open(failing_path_));
}

TEST_F(LifetimeTest, registered_record_keeps_its_library_mapped_after_an_unload) {
    MapSection without_clean = section_of(kAlpha);
    without_clean.clean.clear(); // nothing gives the instance up at the unload
    write_guid_map({without_clean});
    Lookup found;
    look_up(found, alpha_);
    ASSERT_EQ(found.result, 0);
    EXPECT_EQ(unloadLibrary(alpha_path_.c_str(), nullptr), 1u);
    EXPECT_EQ(libDatabase, nullptr) << "taken out of the table";
    EXPECT_TRUE(library_is_open(alpha_path_)) << "its release function is still registered";
    EXPECT_EQ(logged_count("unloadLibrary"), 0);

    // The release function runs in the library, which closes after it.
    EXPECT_EQ(freeProtocolInstance(found.instances[0]), 0);
    EXPECT_EQ(protocol_events(), (std::vector<std::string>{"alpha:INIT", "alpha:RELEASE"}));
    EXPECT_EQ(handleDatabase, nullptr);
    EXPECT_FALSE(library_is_open(alpha_path_));
    EXPECT_EQ(logged_count(closed_late(alpha_path_)), 1);
}

TEST_F(LifetimeTest, unload_during_init_or_refresh_runs_clean_after_it_returned) {
    for (const uint32_t refresh : {0u, 1u}) {
        const std::string entry_point = refresh != 0 ? "REFRESH" : "INIT";
        SCOPED_TRACE(entry_point);
        write_guid_map({section_of(kAlpha)});
        clear_protocol_events(); // and the action of the case before
        Lookup present;          // a refresh finds the protocol registered
        if (refresh != 0) {
            look_up(present, alpha_);
            ASSERT_EQ(present.result, 0);
        }
        clear_protocol_events();
        uint32_t unloaded = 99;
        int cleans_before_return = 99;
        on_protocol_event("alpha:" + entry_point, [&] {
            std::thread([&] { unloaded = unloadLibrary(alpha_path_.c_str(), nullptr); }).join();
            cleans_before_return = protocol_event_count("alpha:CLEAN");
        });
        Lookup loading;
        const std::string messages = capture_stderr([&] { look_up(loading, alpha_, refresh); });
        EXPECT_EQ(unloaded, 1u);
        EXPECT_EQ(cleans_before_return, 0) << "CLEAN waits for the running entry point";
        // CLEAN destroyed what the entry point registered; the lookup finds
        // nothing.
        expect_failed(loading);
        EXPECT_EQ(messages.rfind(
                      alpha_path_ + ": Database still doesn't have GUID even after load...\n", 0),
                  0u)
            << messages;
        EXPECT_EQ(logged_count(closed_late(alpha_path_)), 1) << "closed as the lookup let go";
        EXPECT_EQ(protocol_events(),
                  (std::vector<std::string>{"alpha:" + entry_point, "alpha:CLEAN"}));
        EXPECT_EQ(handleDatabase, nullptr);
        EXPECT_EQ(libDatabase, nullptr);
        EXPECT_FALSE(library_is_open(alpha_path_));
        quordlog_capture_clear();
    }
}

TEST_F(LifetimeTest, init_joining_a_helper_that_looks_its_protocol_up_is_answered) {
    // The helper asks before INIT registers (and waits for it) or after.
    for (const char *start : {"alpha:INIT", "alpha:REGISTERED"}) {
        SCOPED_TRACE(start);
        write_guid_map({section_of(kAlpha)});
        clear_protocol_events();
        Lookup helper_lookup;
        std::thread helper;
        on_protocol_event(start,
                          [&] { helper = std::thread([&] { look_up(helper_lookup, alpha_); }); });
        on_protocol_event("alpha:REGISTERED", [&, start] {
            if (std::string(start) == "alpha:REGISTERED") {
                helper = std::thread([&] { look_up(helper_lookup, alpha_); });
            }
            helper.join();
        });
        Lookup loading;
        look_up(loading, alpha_);
        ASSERT_EQ(loading.result, 0);
        ASSERT_EQ(helper_lookup.result, 0);
        EXPECT_EQ(helper_lookup.found(), loading.found());
        EXPECT_EQ(getRefCount(loading.instances[0]), 2);
        EXPECT_EQ(protocol_event_count("alpha:INIT"), 1);
        reset_registry();
        initLinuxEfiLib();
    }
}

TEST_F(LifetimeTest, second_protocol_that_an_init_registers_is_answered_at_once) {
    write_guid_map({section_of(kTwin)}); // the map names only the first protocol
    const GUID second = test_protocol::guid_of(kTwin.also_registers);
    Lookup other;
    on_protocol_event("twin:REGISTERED",
                      [&] { std::thread([&] { look_up(other, second); }).join(); });
    Lookup loading;
    const std::string messages =
        capture_stderr([&] { look_up(loading, test_protocol::guid_of(kTwin)); });
    EXPECT_EQ(loading.result, 0);
    ASSERT_EQ(other.result, 0) << messages;
    EXPECT_EQ(other.count, 1u);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(protocol_event_count("twin:INIT"), 1);
}

TEST_F(LifetimeTest, clean_looking_up_a_protocol_in_load_does_not_wait_for_it) {
    write_guid_map({section_of(kAlpha), section_of(kFailing)});
    Lookup alpha;
    look_up(alpha, alpha_);
    ASSERT_EQ(alpha.result, 0);
    // While failing's INIT runs (and will need libDatabaseLock to unload),
    // another thread unloads alpha, whose CLEAN looks failing up.
    Lookup from_clean;
    on_protocol_event("alpha:CLEAN", [&] { look_up(from_clean, failing_); });
    on_protocol_event("failing:INIT", [&] {
        std::thread([&] { unloadLibrary(alpha_path_.c_str(), nullptr); }).join();
    });
    Lookup loading;
    const std::string messages = capture_stderr([&] { look_up(loading, failing_); });
    expect_failed(from_clean);
    expect_failed(loading);
    EXPECT_EQ(messages, cannot_wait(failing_) + "Entry point returned bad\n");
    EXPECT_EQ(libDatabase, nullptr);
}

TEST_F(LifetimeTest, child_forked_during_an_init_loads_the_protocol_itself) {
    write_guid_map({section_of(kAlpha)});
    const pid_t parent = getpid();
    Signal running;
    Signal finish;
    on_protocol_event("alpha:INIT", [&] {
        if (getpid() == parent) {
            running.raise();
            finish.wait();
        }
    });
    Lookup loading;
    std::thread loader([&] { look_up(loading, alpha_); });
    running.wait();
    const pid_t child = fork();
    if (child == 0) {
        alarm(20); // a hang ends the child with SIGALRM
        uint32_t count = 0;
        void **instances = nullptr;
        const int32_t result = getProtocolInstanceByGuid(&alpha_, &count, &instances);
        const bool logged = logged_count("fork: dropped 1 protocol loads and 1 entry points") == 1;
        _exit(result == 0 && count == 1 ? (logged ? 0 : 3) : 2);
    }
    ASSERT_GT(child, 0);
    finish.raise();
    loader.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(loading.result, 0);
}

TEST_F(LifetimeTest, refresh_of_a_present_protocol_never_loses_it_to_a_release) {
    const GUID steady = test_protocol::guid_of(test_protocol::kSteady);
    write_guid_map({section_of(test_protocol::kSteady)});
    // While REFRESH runs, another thread gives back what was the protocol's
    // only other reference.
    void *held_instance = nullptr;
    on_protocol_event("steady:REFRESH",
                      [&] { std::thread([&] { freeProtocolInstance(held_instance); }).join(); });
    int failures = 0;
    const std::string messages = capture_stderr([&] {
        for (int round = 0; round < 2000; ++round) {
            Lookup held;
            look_up(held, steady);
            ASSERT_EQ(held.result, 0);
            held_instance = held.instances[0];
            Lookup refreshed;
            look_up(refreshed, steady, 1);
            if (refreshed.result != 0) {
                ++failures;
                continue;
            }
            EXPECT_EQ(getRefCount(refreshed.instances[0]), 1) << "the refresh's own reference";
            freeProtocolInstance(refreshed.instances[0]); // the last: the records go
        }
    });
    EXPECT_EQ(failures, 0) << messages.substr(0, 300);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(protocol_event_count("steady:REFRESH"), 2000);
    EXPECT_EQ(handleDatabase, nullptr);
}

TEST_F(LifetimeTest, protocols_that_look_each_other_up_load_in_one_thread) {
    write_guid_map({section_of(kPing), section_of(kPong)});
    Lookup ping;
    const std::string messages =
        capture_stderr([&] { look_up(ping, test_protocol::guid_of(kPing)); });
    ASSERT_EQ(ping.result, 0);
    EXPECT_EQ(ping.count, 1u);
    // Pong's INIT cannot wait for ping's load, which waits for it.
    EXPECT_EQ(messages, cannot_wait(test_protocol::guid_of(kPing)));
    EXPECT_EQ(protocol_events(), (std::vector<std::string>{"ping:INIT", "pong:INIT",
                                                           "pong:LOOKUP -1", "ping:LOOKUP 0"}));
}

TEST_F(LifetimeTest, protocols_that_look_each_other_up_load_from_two_threads_at_once) {
    write_guid_map({section_of(kPing), section_of(kPong)});
    // Both INITs run, each holding its own load, before either looks up.
    ThreadBarrier initialising(2);
    for (const char *event : {"ping:INIT", "pong:INIT"}) {
        on_protocol_event(event, [&] { initialising.arrive_and_wait(); });
    }
    Lookup ping;
    Lookup pong;
    const std::string messages = capture_stderr([&] {
        std::thread ping_thread([&] { look_up(ping, test_protocol::guid_of(kPing)); });
        std::thread pong_thread([&] { look_up(pong, test_protocol::guid_of(kPong)); });
        ping_thread.join();
        pong_thread.join();
    });
    EXPECT_EQ(ping.result, 0);
    EXPECT_EQ(pong.result, 0);
    EXPECT_EQ(protocol_event_count("ping:INIT"), 1);
    EXPECT_EQ(protocol_event_count("pong:INIT"), 1);
    // One INIT's lookup refused to wait, at once; the other's waited for
    // that load and was answered.
    EXPECT_EQ(protocol_event_count("ping:LOOKUP -1") + protocol_event_count("pong:LOOKUP -1"), 1);
    EXPECT_EQ(protocol_event_count("ping:LOOKUP 0") + protocol_event_count("pong:LOOKUP 0"), 1);
    const bool ping_refused = protocol_event_count("ping:LOOKUP -1") == 1;
    EXPECT_EQ(messages, cannot_wait(test_protocol::guid_of(ping_refused ? kPong : kPing)));
}

} // namespace
