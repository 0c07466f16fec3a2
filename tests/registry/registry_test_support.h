// What the registry's tests share: the events the test protocol libraries
// report, their built paths, the GUID map file, and a fixture that starts
// the registry and leaves it empty and torn down.
#pragma once

#include "fault_injection.h"
#include "test_files.h"
#include "test_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tbx::test {

// Events reported since the last clear, in order ("alpha:INIT", ...).
std::vector<std::string> protocol_events();
// How many times event was reported since the last clear.
int protocol_event_count(const std::string &event);
void clear_protocol_events();
// Runs action (in the reporting thread) whenever event is reported; the
// event "<variant>:REGISTERED" is not reported but runs its action once
// INIT has registered everything.
void on_protocol_event(const std::string &event, std::function<void()> action);

// The built path of a test protocol library.
std::string protocol_path(const test_protocol::Variant &variant);
// Whether the dynamic loader has the library open (without opening it).
bool library_is_open(const std::string &path);

// One library section of the map file; an empty name leaves its key out.
struct MapSection {
    std::string path;
    std::string guid; // text form
    std::string init = test_protocol::kInit;
    std::string clean = test_protocol::kClean;
    std::string refresh = test_protocol::kRefresh;
    std::string cmd = test_protocol::kCommand;
    std::string extra; // further lines, e.g. "UNLOAD_IF_NO_PROTO = false\n"
};
// The section of a variant's library carrying the variant's own GUID.
MapSection section_of(const test_protocol::Variant &variant);
std::string guid_text(const GUID &guid);

inline constexpr const char *kGuidMap = "/etc/uefi_guid_map";
// Writes the map file; each write ends with a comment of its own, so a call
// after it loads the file afresh.
void write_guid_map(const std::vector<MapSection> &sections, const std::string &tail = "");

// Expects every loaded library's record to hold all four entry points (the
// test libraries export each one the map file names).
void expect_every_entry_point_resolved();

// The outputs of one lookup; the array is released with the object.
struct Lookup {
    int32_t result = 99;
    uint32_t count = 99;
    void **instances = reinterpret_cast<void **>(0x1);
    Lookup() = default;
    Lookup(const Lookup &) = delete;
    Lookup &operator=(const Lookup &) = delete;
    ~Lookup() {
        if (result == 0) {
            std::free(instances);
        }
    }
    std::vector<void *> found() const { return std::vector<void *>(instances, instances + count); }
};

void look_up(Lookup &lookup, const GUID &guid, uint32_t refresh = 0);
// Expects the lookup's failure: -1, no count and no array.
void expect_failed(const Lookup &lookup);

// Unloads every library, destroys every instance and tears the registry
// down, whatever state a test left.
void reset_registry();

// Runs call() with its 1st, 2nd, ... allocation failing until a run makes
// no failed allocation; check(messages) runs after each failed run with what
// that run wrote to the standard error stream. Only call() is swept.
template <typename Call, typename Check> void sweep_with_messages(Call &&call, Check &&check) {
    for (std::size_t n = 1;; ++n) {
        bool fired = false;
        const std::string messages = capture_stderr([&] {
            AllocationFailure failure(n);
            call();
            fired = failure.fired();
        });
        if (!fired) {
            return;
        }
        check(messages);
    }
}

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initLinuxEfiLib();
        clear_protocol_events();
    }
    void TearDown() override { reset_registry(); }
};

} // namespace tbx::test
