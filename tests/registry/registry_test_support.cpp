// Shared parts of the registry's tests; see registry_test_support.h.
#include "registry_test_support.h"

#include "test_files.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// Gathers what the protocol libraries report, lets a test hook an action to a report, and prepares
// and clears the registry's surroundings. A test writes a map file, a lookup loads the libraries
// it names, and their entry points report back into the list kept here. The list and the actions
// are shared between reporting threads and the test, so both are touched only under this one
// mutex.
std::mutex g_events_mutex;
std::vector<std::string> g_events;
std::map<std::string, std::function<void()>> g_actions;

// Runs the action of "<variant>:<event>", having recorded the event when
// asked to. Called from the protocol libraries' C entry points, so nothing
// may leave it as an exception: under an allocation-failure sweep the event
// is lost.
void act_on(const char *variant, const char *event, bool record) noexcept {
    std::function<void()> action;
    try {
        const std::string reported = std::string(variant) + ":" + event;
        std::lock_guard lock(g_events_mutex);
        if (record) {
            g_events.push_back(reported);
        }
        if (auto found = g_actions.find(reported); found != g_actions.end()) {
            action = found->second;
        }
    } catch (const std::bad_alloc &) {
        return;
    }
    if (action) {
        action();
    }
}

} // namespace

extern "C" void test_protocol_event(const char *variant, const char *event) {
    act_on(variant, event, true);
}

extern "C" void test_protocol_registered(const char *variant) {
    act_on(variant, "REGISTERED", false);
}

namespace tbx::test {

std::vector<std::string> protocol_events() {
    std::lock_guard lock(g_events_mutex);
    // The copy is made before the lock is released, so the caller can walk it while other threads
    // report.
    return g_events;
}

int protocol_event_count(const std::string &event) {
    std::lock_guard lock(g_events_mutex);
    return static_cast<int>(std::count(g_events.begin(), g_events.end(), event));
}

void clear_protocol_events() {
    std::lock_guard lock(g_events_mutex);
    g_events.clear();
    // Actions go too, so a test must hook its action after the clear, not before.
    g_actions.clear();
}

void on_protocol_event(const std::string &event, std::function<void()> action) {
    std::lock_guard lock(g_events_mutex);
    // A second action for the same event replaces the first.
    g_actions[event] = std::move(action);
}

std::string protocol_path(const test_protocol::Variant &variant) {
    static const std::map<std::string, std::string> paths{
        {"alpha", REGISTRY_PROTOCOL_ALPHA},     {"beta", REGISTRY_PROTOCOL_BETA},
        {"gamma", REGISTRY_PROTOCOL_GAMMA},     {"pair", REGISTRY_PROTOCOL_PAIR},
        {"failing", REGISTRY_PROTOCOL_FAILING}, {"empty", REGISTRY_PROTOCOL_EMPTY},
        {"ping", REGISTRY_PROTOCOL_PING},       {"pong", REGISTRY_PROTOCOL_PONG},
        {"twin", REGISTRY_PROTOCOL_TWIN},       {"steady", REGISTRY_PROTOCOL_STEADY}};
    return paths.at(variant.name);
}

bool library_is_open(const std::string &path) {
    // RTLD_NOLOAD yields a handle only for a library already loaded, but that handle counts as a
    // reference. Without the dlclose below, the check itself would keep the library open.
    void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

std::string guid_text(const GUID &guid) {
    char *text = GUIDtoString(&guid);
    std::string result = text;
    std::free(text);
    return result;
}

MapSection section_of(const test_protocol::Variant &variant) {
    MapSection section;
    section.path = protocol_path(variant);
    section.guid = guid_text(test_protocol::guid_of(variant));
    return section;
}

void write_guid_map(const std::vector<MapSection> &sections, const std::string &tail) {
    std::string text;
    for (const MapSection &section : sections) {
        text += "[" + section.path + "]\n";
        const std::pair<const char *, const std::string *> keys[] = {{"GUID", &section.guid},
                                                                     {"INIT", &section.init},
                                                                     {"CLEAN", &section.clean},
                                                                     {"REFRESH", &section.refresh},
                                                                     {"CMD", &section.cmd}};
        for (const auto &[key, value] : keys) {
            // A section whose clean is empty gets GUID, INIT, REFRESH and CMD lines but no CLEAN
            // line.
            if (!value->empty()) {
                text += std::string(key) + " = " + *value + "\n";
            }
        }
        text += section.extra;
    }
    // Every write differs, so that no call reuses what an earlier one loaded.
    static int writes = 0;
    write_file(kGuidMap, text + tail + "# write " + std::to_string(++writes) + "\n");
}

void expect_every_entry_point_resolved() {
    // Walks the list without a lock, so no other thread may load or unload meanwhile.
    for (const LibraryRecord *record = libDatabase; record != nullptr; record = record->next) {
        EXPECT_NE(record->init, nullptr) << record->path;
        EXPECT_NE(record->clean, nullptr) << record->path;
        EXPECT_NE(record->refresh, nullptr) << record->path;
        EXPECT_NE(record->cmd, nullptr) << record->path;
    }
}

void look_up(Lookup &lookup, const GUID &guid, uint32_t refresh) {
    // Use a fresh Lookup for each call, since its destructor frees just the one array it holds at
    // the end.
    lookup.result = getProtocolInstanceByGuid2(&guid, &lookup.count, &lookup.instances, refresh);
}

void expect_failed(const Lookup &lookup) {
    EXPECT_EQ(lookup.result, -1);
    EXPECT_EQ(lookup.count, 0u);
    EXPECT_EQ(lookup.instances, nullptr);
}

void reset_registry() {
    // A test may have torn the registry down, and unloading or destroying is refused in that
    // state. On a running registry this call changes nothing.
    initLinuxEfiLib();
    // Libraries go first, so that their CLEAN can destroy their own instances while their code is
    // still loaded. The loop takes the head each time and stops at the first unload that does not
    // return 1, so it cannot spin on a stuck record.
    while (libDatabase != nullptr && unloadLibrary(nullptr, libDatabase) == 1) {
    }
    // What remains was registered by the test itself. Should one resist, the tear-down below fails
    // its check, because it refuses while instances exist.
    while (handleDatabase != nullptr && destroyProtocolInstance(handleDatabase->instance) == 0) {
    }
    EXPECT_EQ(cleanupLinuxEfiLib(), 0);
    unlink(kGuidMap);
}

} // namespace tbx::test
