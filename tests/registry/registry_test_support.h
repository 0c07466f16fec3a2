// What the registry's tests share: the events the test protocol libraries
// report, their built paths, the GUID map file, and a fixture that starts
// the registry and leaves it empty and torn down.
#pragma once

#include "test_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tbx::test {

// Events reported since the last clear, in order ("alpha:INIT", ...).
std::vector<std::string> protocol_events();
// How many times event was reported since the last clear.
int protocol_event_count(const std::string &event);
void clear_protocol_events();
// Runs action (in the reporting thread) whenever event is reported.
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
void write_guid_map(const std::vector<MapSection> &sections, const std::string &tail = "");

// Unloads every library, destroys every instance and tears the registry
// down, whatever state a test left.
void reset_registry();

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initLinuxEfiLib();
        clear_protocol_events();
    }
    void TearDown() override { reset_registry(); }
};

} // namespace tbx::test
