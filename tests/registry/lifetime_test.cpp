// Nothing of a protocol library is used after its end, and no lookup waits
// forever: a library stays open while one of its commands runs, whatever
// other threads unload; the instances of a load in progress reach no other
// thread before the load is done; protocols whose INITs look each other up
// load, from one thread or from two at once.
#include "registry_test_support.h"
#include "test_files.h"

#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

namespace {

using namespace tbx::test;
using test_protocol::kFailing;
using test_protocol::kPing;
using test_protocol::kPong;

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
    const GUID failing_ = test_protocol::guid_of(kFailing);
    const std::string failing_path_ = protocol_path(kFailing);
};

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
    EXPECT_EQ(messages, "Entry point returned bad\n");
    EXPECT_EQ(protocol_events(),
              (std::vector<std::string>{"failing:CMD 1 2 3 4 5", "failing:CMD 9 9 9 9 9",
                                        "failing:INIT", "failing:INIT FAILS", "failing:CLEAN"}));
    EXPECT_EQ(libDatabase, nullptr);
    EXPECT_FALSE(library_is_open(failing_path_));
}

TEST_F(LifetimeTest, instances_of_a_failing_load_reach_no_other_thread) {
    write_guid_map({section_of(kFailing)});
    int32_t copied = 99;
    uint32_t copies_count = 99;
    Lookup other;
    std::thread other_lookup;
    bool first_load = true;
    // Once the first INIT has registered its instance and is about to fail.
    on_protocol_event("failing:INIT FAILS", [&] {
        if (!std::exchange(first_load, false)) {
            return;
        }
        std::thread([&] {
            ProtocolInstanceRecord *copies = nullptr;
            copied = getHandlesFromDatabase(&failing_, &copies_count, &copies);
            std::free(copies);
        }).join();
        other_lookup = std::thread([&] { look_up(other, failing_); });
    });
    Lookup loading;
    const std::string messages = capture_stderr([&] {
        look_up(loading, failing_);
        other_lookup.join();
    });
    expect_failed(loading);
    EXPECT_EQ(copied, -1) << "the load's instance was handed to another thread";
    EXPECT_EQ(copies_count, 0u);
    // The other lookup waited for the load, found nothing and loaded anew.
    expect_failed(other);
    EXPECT_EQ(protocol_event_count("failing:INIT"), 2);
    EXPECT_EQ(protocol_event_count("failing:CLEAN"), 2);
    EXPECT_EQ(messages, "Entry point returned bad\nEntry point returned bad\n");
    EXPECT_EQ(handleDatabase, nullptr);
}

std::string cannot_wait(const GUID &guid) {
    return "Couldn't wait for protocol " + guid_text(guid) + ": its load waits for this lookup!\n";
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
    std::latch initialising(2);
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
