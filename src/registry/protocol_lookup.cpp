// The lookup and refresh of protocols. No registry lock is held across the
// steps, so INIT and REFRESH entry points may register instances; the load
// of one GUID is serialised so that concurrent first lookups run INIT once.
#include "protocol_lookup.h"

#include "guid_map.h"
#include "guid_map_file.h"
#include "instance_database.h"
#include "library_table.h"
#include "load_gate.h"
#include "registry_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tbx::registry {
namespace {

// A lookup's result from a query of the database, or nullopt for a miss. A
// failed allocation changes no count and is not taken for a miss, so it
// never leads to a second INIT.
std::optional<int32_t> result_of_query(DatabaseOutcome outcome) noexcept {
    switch (outcome) {
    case DatabaseOutcome::kDone:
        return 0;
    case DatabaseOutcome::kOutOfMemory:
        std::fprintf(stderr, "Couldn't allocate space for protocol instances!\n");
        return -1;
    case DatabaseOutcome::kLockFailed:
        return -1;
    case DatabaseOutcome::kEmpty:
    case DatabaseOutcome::kNoMatch:
        break;
    }
    return std::nullopt;
}

// The first step of a refresh, telling whether the protocol is present. A
// registered instance is left with at least one reference: one more only
// when it had none. Handing out then leaves it one above what it had, or at
// 2 when it had none. False when the database could not be asked.
bool take_refresh_references(const GUID &guid, bool &present) noexcept {
    uint32_t count = 0;
    ProtocolInstanceRecord *copies = nullptr;
    const std::optional<int32_t> result =
        result_of_query(InstanceDatabase::copy_records(guid, count, copies));
    present = result == 0;
    if (!present) {
        return !result.has_value();
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t references = 0;
        if (InstanceDatabase::ref_count(copies[i].instance, references) == DatabaseOutcome::kDone &&
            static_cast<int32_t>(references) > 1) {
            InstanceDatabase::release(copies[i].instance);
        }
    }
    std::free(copies);
    return true;
}

void write_not_found(const GUID &guid) noexcept {
    char *text = GUIDtoString(&guid);
    if (text != nullptr) {
        std::fprintf(stderr, "Couldn't find protocol %s in database or in map file!\n", text);
    } else {
        std::fprintf(stderr, "Couldn't find protocol in database or in map file!\n");
    }
    std::free(text);
}

// Whether a failed entry point unloads the library: unless the section's
// "UNLOAD_IF_NO_PROTO" is exactly "false". nullopt when the key cannot be
// formed.
std::optional<bool> unload_after_failure(const dictionary &map, const char *section) noexcept {
    constexpr std::size_t kKeyOverhead = sizeof ":UNLOAD_IF_NO_PROTO" - 1;
    if (section[0] == '\0' || std::strlen(section) + kKeyOverhead > kSectionKeySize - 2) {
        return std::nullopt;
    }
    const std::optional<const char *> setting = section_value(map, section, "UNLOAD_IF_NO_PROTO");
    if (!setting) {
        return std::nullopt;
    }
    return *setting == nullptr || std::strcmp(*setting, "false") != 0;
}

// Everything after the database missed (or, for a refresh, after the
// references were taken): find the section, load the library, run INIT or
// REFRESH and hand out what the database then holds.
int32_t load_and_hand_out(const GUID &guid, LookupMode mode, bool present, uint32_t &count,
                          void **&instances) noexcept {
    const std::shared_ptr<const GuidMap> map = load_guid_map();
    if (map == nullptr) {
        return -1;
    }
    const char *section = nullptr;
    const EmptySectionName empty_names =
        mode == LookupMode::kPlain ? EmptySectionName::kPassOver : EmptySectionName::kSearch;
    if (map->for_each_section_of(guid, empty_names, [&section](const char *name) {
            section = name;
            return false;
        }) != SectionSearch::kFinished) {
        return -1;
    }
    if (section == nullptr) {
        write_not_found(guid);
        return -1;
    }
    const std::optional<EntryPointNames> names = entry_point_names(map->entries(), section);
    if (!names) {
        return -1;
    }
    LibraryRecord *library = nullptr;
    if (load_library(section, *names, &library) != 0) {
        std::fprintf(stderr, "Couldn't open shared lib %s\n", section);
        return -1;
    }
    const std::optional<bool> unload = unload_after_failure(map->entries(), section);
    if (!unload) {
        return -1;
    }
    // A present protocol whose library has no REFRESH entry point is handed
    // out as it stands.
    const auto entry = present ? library->refresh : library->init;
    if (entry != nullptr) {
        const int32_t status = entry();
        if (status != 0) {
            std::fprintf(stderr, "Entry point returned %x\n", static_cast<unsigned>(status));
            if (*unload) {
                unload_library(section, library);
            }
            return -1;
        }
    }
    const DatabaseOutcome outcome = InstanceDatabase::hand_out(guid, count, instances);
    // A failed hand-out raises no count. Whatever the setting says, it
    // unloads a library that this lookup set up, but never one whose
    // instances the application already holds: CLEAN would destroy them.
    if (outcome == DatabaseOutcome::kOutOfMemory && !present) {
        unload_library(section, library);
    }
    if (auto result = result_of_query(outcome)) {
        return *result;
    }
    std::fprintf(stderr, "%s: Database still doesn't have GUID even after load...\n", section);
    if (*unload) {
        unload_library(section, library);
    }
    return -1;
}

} // namespace

int32_t look_up_protocol(const GUID &guid, LookupMode mode, uint32_t &count, void **&instances) {
    if (!registry_initialised()) {
        return -1;
    }
    if (mode == LookupMode::kPlain) {
        if (auto result = result_of_query(InstanceDatabase::hand_out(guid, count, instances))) {
            return *result;
        }
    }
    const LoadGate gate(guid);
    bool present = false;
    if (mode == LookupMode::kPlain) {
        // Another thread may have loaded the protocol while this one waited
        // at the gate.
        if (auto result = result_of_query(InstanceDatabase::hand_out(guid, count, instances))) {
            return *result;
        }
    } else if (!take_refresh_references(guid, present)) {
        return -1;
    }
    return load_and_hand_out(guid, mode, present, count, instances);
}

} // namespace tbx::registry
