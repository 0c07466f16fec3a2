// Allocation-failure sweeps of the protocol registry's allocating calls:
// GUID text, the library table, the instance database, entry point names,
// lookup (loading, answered by the database, refreshing) and passthrough.
// Every run starts with the registry initialised and a GUID map naming the
// alpha and pair test libraries, and ends with the registry torn down.
#include "allocation_sweep.h"
#include "registry_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace tbx::test {
namespace {

using test_protocol::kAlpha;
using test_protocol::kPair;

const GUID kAlphaGuid = test_protocol::guid_of(kAlpha);
const GUID kPairGuid = test_protocol::guid_of(kPair);
constexpr const char *kGuidText = "{0x000000a1, 0x7e57, 0x0001, 0x10, 0x20, 0x30, 0x40, 0x50, "
                                  "0x60, 0x70, 0x80}";

// Paths, made before any run, so that no call has to build them.
const std::string &alpha_path() {
    static const std::string path = protocol_path(kAlpha);
    return path;
}
const std::string &pair_path() {
    static const std::string path = protocol_path(kPair);
    return path;
}

// What the calls of a run handed back.
struct Results {
    int32_t result = 0;
    uint32_t status = 0;
    char *text = nullptr;
    const char *name = nullptr;
    LibraryRecord *record = nullptr;
    ProtocolInstanceRecord *copies = nullptr;
    uint32_t count = 0;
    void **instances = nullptr;
    dictionary *map = nullptr;
};
Results g;
int g_instance[2];

void release_nothing() {}

void start_registry() {
    g = Results{};
    initLinuxEfiLib();
    write_guid_map({section_of(kAlpha), section_of(kPair)});
    clear_protocol_events();
}

void stop_registry() {
    quor_iniparser_freedict(g.map);
    g.map = nullptr;
    reset_registry();
}

void look_up(const GUID &guid, uint32_t refresh) {
    g.result = getProtocolInstanceByGuid2(&guid, &g.count, &g.instances, refresh);
}

// The registry with the protocol looked up once (one reference each).
void start_with_lookup(const GUID &guid) {
    start_registry();
    look_up(guid, 0);
    ASSERT_EQ(g.result, 0);
    std::free(g.instances);
}

// A lookup that failed hands out nothing.
Ends failed_lookup() {
    EXPECT_EQ(g.result, -1);
    EXPECT_EQ(g.count, 0u);
    EXPECT_EQ(g.instances, nullptr);
    return Ends::kAsBefore;
}

// The instances a successful lookup handed out, each counted once more.
Ends handed_out(std::size_t count) {
    EXPECT_EQ(g.count, count);
    std::free(g.instances);
    return Ends::kAsSucceeded;
}

const LibraryRecord *loaded(const std::string &path) {
    for (const LibraryRecord *record = libDatabase; record != nullptr; record = record->next) {
        if (path == record->path) {
            return record;
        }
    }
    return nullptr;
}

// The instance that the pair library's REFRESH registers, when loaded.
int *instance_of_refresh() {
    const LibraryRecord *record = loaded(pair_path());
    auto *instances = record != nullptr
                          ? static_cast<int *>(dlsym(record->dlHandle, test_protocol::kInstances))
                          : nullptr;
    return instances != nullptr ? &instances[kPair.instances] : nullptr;
}

int instance_count() {
    int count = 0;
    for (const ProtocolInstanceRecord *r = handleDatabase; r != nullptr; r = r->next) {
        ++count;
    }
    return count;
}

// A lookup of alpha that missed the database and loaded the library.
Ends checked_loading_lookup() {
    if (g.result != 0) {
        // Without memory for the UNLOAD_IF_NO_PROTO key the lookup ends
        // before INIT and the library stays loaded, as documented.
        if (loaded(alpha_path()) != nullptr && handleDatabase == nullptr &&
            protocol_event_count("alpha:INIT") == 0) {
            EXPECT_EQ(unloadLibrary(alpha_path().c_str(), nullptr), 1u);
            failed_lookup();
            return Ends::kUndone;
        }
        return failed_lookup();
    }
    return handed_out(1);
}

const SweepRow kRows[] = {
    {"GUIDtoString", nullptr, [] { g.text = GUIDtoString(&kAlphaGuid); },
     [] {
         if (g.text == nullptr) {
             return Ends::kAsBefore;
         }
         EXPECT_STREQ(g.text, kGuidText);
         std::free(g.text);
         return Ends::kAsSucceeded;
     },
     nullptr, nullptr},
    {"loadLibrary", start_registry,
     [] {
         g.result = loadLibrary(alpha_path().c_str(), test_protocol::kInit, test_protocol::kClean,
                                test_protocol::kRefresh, test_protocol::kCommand, &g.record);
     },
     [] {
         if (g.result != 0) {
             EXPECT_EQ(g.result, -1);
             EXPECT_EQ(g.record, nullptr);
             EXPECT_FALSE(library_is_open(alpha_path()));
             return Ends::kAsBefore;
         }
         EXPECT_EQ(g.record, libDatabase);
         EXPECT_NE(g.record->clean, nullptr);
         return Ends::kAsSucceeded;
     },
     stop_registry, nullptr},
    {"addProtocolInstanceToDB", start_registry,
     [] {
         g.result = addProtocolInstanceToDB(&kAlphaGuid, &g_instance[0], release_nothing, nullptr);
     },
     [] {
         if (g.result != 0) {
             EXPECT_EQ(g.result, -1);
             return Ends::kAsBefore;
         }
         return Ends::kAsSucceeded;
     },
     stop_registry, nullptr},
    {"getHandlesFromDatabase",
     [] {
         start_registry();
         // Each instance keeps a reference of the test's, so that giving the
         // handed-out ones back never releases the owner.
         for (int &instance : g_instance) {
             ASSERT_EQ(addProtocolInstanceToDB(&kPairGuid, &instance, release_nothing, nullptr), 0);
             ASSERT_EQ(incrementRefCount(&instance), 0);
         }
     },
     [] { g.result = getHandlesFromDatabase(&kPairGuid, &g.count, &g.copies); },
     [] {
         if (g.result != 0) {
             EXPECT_EQ(g.result, -1);
             EXPECT_EQ(g.count, 0u);
             EXPECT_EQ(g.copies, nullptr);
             return Ends::kAsBefore;
         }
         EXPECT_EQ(g.count, 2u);
         EXPECT_EQ(g.copies[1].instance, &g_instance[1]);
         std::free(g.copies);
         return Ends::kAsSucceeded;
     },
     stop_registry, nullptr},
    {"getEntryPointName",
     [] {
         start_registry();
         g.map = quor_iniparser_load(kGuidMap);
         ASSERT_NE(g.map, nullptr);
     },
     [] { g.name = getEntryPointName(g.map, alpha_path().c_str(), "INIT"); },
     [] {
         if (g.name == nullptr) {
             return Ends::kAsBefore;
         }
         EXPECT_STREQ(g.name, test_protocol::kInit);
         return Ends::kAsSucceeded;
     },
     stop_registry, nullptr},
    {"getProtocolInstanceByGuid loading the library", start_registry,
     [] { look_up(kAlphaGuid, 0); }, checked_loading_lookup, stop_registry, nullptr},
    {"getProtocolInstanceByGuid loading with the map file unchanged since the last load",
     [] {
         // The map stays as the first lookup read it; everything else goes.
         start_with_lookup(kAlphaGuid);
         ASSERT_EQ(freeProtocolInstance(handleDatabase->instance), 0);
         ASSERT_EQ(unloadLibrary(alpha_path().c_str(), nullptr), 1u);
         clear_protocol_events();
     },
     [] { look_up(kAlphaGuid, 0); }, checked_loading_lookup, stop_registry, nullptr},
    {"getProtocolInstanceByGuid answered by the database", [] { start_with_lookup(kAlphaGuid); },
     [] { look_up(kAlphaGuid, 0); }, [] { return g.result != 0 ? failed_lookup() : handed_out(1); },
     stop_registry, nullptr},
    {"getProtocolInstanceByGuid2 refreshing", [] { start_with_lookup(kPairGuid); },
     [] { look_up(kPairGuid, 1); },
     [] {
         int *added = instance_of_refresh();
         if (g.result != 0) {
             // An instance that REFRESH registered before the refresh failed
             // stays, as documented; the instances in use stay too.
             if (added != nullptr && getRefCount(added) == 0 && instance_count() == 3) {
                 EXPECT_EQ(destroyProtocolInstance(added), 0);
                 failed_lookup();
                 return Ends::kUndone;
             }
             return failed_lookup();
         }
         if (g.count == 2) {
             // The test library's REFRESH could not register its instance
             // and still succeeded: the refresh hands out the others.
             for (uint32_t i = 0; i < g.count; ++i) {
                 EXPECT_EQ(freeProtocolInstance(g.instances[i]), 0);
             }
             std::free(g.instances);
             return Ends::kUndone;
         }
         return handed_out(3);
     },
     stop_registry, nullptr},
    {"sendCommandByGuid", start_registry,
     [] { g.status = sendCommandByGuid(&kAlphaGuid, 1, 2, 3, 4, 5); },
     [] {
         if (g.status == static_cast<uint32_t>(kAlpha.cmd_status)) {
             EXPECT_NE(loaded(alpha_path()), nullptr);
             return Ends::kAsSucceeded;
         }
         EXPECT_TRUE(g.status == EFI_OUT_OF_RESOURCES || g.status == EFI_DEVICE_ERROR)
             << std::hex << g.status;
         // Without memory to look at the next section the walk ends with
         // EFI_OUT_OF_RESOURCES after the command was sent; a library loaded
         // by a command stays loaded, as documented.
         return g.status == EFI_OUT_OF_RESOURCES && loaded(alpha_path()) != nullptr
                    ? Ends::kCompleted
                    : Ends::kAsBefore;
     },
     stop_registry, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Registry, AllocationSweep, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return row_name(info.param); });

} // namespace
} // namespace tbx::test
