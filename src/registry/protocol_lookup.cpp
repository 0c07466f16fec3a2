// The lookup and refresh of protocols. No registry lock is held across the
// steps, so INIT and REFRESH entry points may register instances. The load
// of a missing GUID is serialised so that concurrent first lookups run INIT
// once; what the entry point registers is answered from the database at
// once, to any thread. The library stays pinned while its entry point runs.
#include "protocol_lookup.h"

#include "guid_map.h"
#include "guid_map_file.h"
#include "guid_text.h"
#include "instance_database.h"
#include "library_table.h"
#include "load_gate.h"
#include "registry_fork.h"
#include "registry_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tbx::registry {
namespace {

// What a lookup does once it loads: after a miss, or in a refresh of an
// absent or a present protocol.
struct LoadPlan {
    EmptySectionName empty_names; // whether a section "[]" can be the protocol's
    bool runs_refresh;            // REFRESH rather than INIT
    // Whether a hand-out without memory unloads the library, whatever its
    // setting: only when the application holds none of its instances, which
    // CLEAN would destroy.
    bool unloads_without_hand_out;
};
constexpr LoadPlan kFirstLoad{EmptySectionName::kPassOver, false, true};
constexpr LoadPlan kRefreshOfAbsent{EmptySectionName::kSearch, false, true};
constexpr LoadPlan kRefreshOfPresent{EmptySectionName::kSearch, true, false};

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

// The references a refresh of a present protocol holds from its first step
// until the hand-out: one on each instance that it found, so that no
// release in between can take the protocol away. Those on instances that
// had references of their own are given back then; one on an instance that
// had none stays, as the refresh's first step keeps it.
class HeldReferences {
  public:
    HeldReferences() noexcept = default;
    ~HeldReferences() { give_back(); }
    HeldReferences(const HeldReferences &) = delete;
    HeldReferences &operator=(const HeldReferences &) = delete;

    // The first step of a refresh, telling whether the protocol is present;
    // false when the database could not be asked.
    bool take(const GUID &guid, bool &present) noexcept {
        const std::optional<int32_t> result =
            result_of_query(InstanceDatabase::copy_records(guid, count_, copies_));
        present = result == 0;
        return present || !result.has_value();
    }

    void give_back() noexcept {
        for (uint32_t i = 0; i < count_; ++i) {
            // The count the copy shows is the one before this refresh's own.
            if (static_cast<int32_t>(copies_[i].refCount + 1) > 1) {
                InstanceDatabase::release(copies_[i].instance);
            }
        }
        std::free(copies_);
        copies_ = nullptr;
        count_ = 0;
    }

  private:
    uint32_t count_ = 0;
    ProtocolInstanceRecord *copies_ = nullptr;
};

void write_not_found(const GUID &guid) noexcept {
    char *text = GUIDtoString(&guid);
    if (text != nullptr) {
        std::fprintf(stderr, "Couldn't find protocol %s in database or in map file!\n", text);
    } else {
        std::fprintf(stderr, "Couldn't find protocol in database or in map file!\n");
    }
    std::free(text);
}

void write_cannot_wait(const GUID &guid) noexcept {
    char text[kGuidTextSize];
    format_guid_text(guid, text);
    std::fprintf(stderr, "Couldn't wait for protocol %s: its load waits for this lookup!\n", text);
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

// The library of the first section of a GUID, loaded and held for one
// lookup.
struct MappedLibrary {
    std::shared_ptr<const GuidMap> map; // holds the section's name
    const char *section;
    LibraryPin library;        // keeps its code mapped for the lookup
    bool unload_after_failure; // of the entry point, or when it registers nothing

    // Unloads the library, which nothing of this lookup runs any more.
    void unload() noexcept {
        const LibraryRecord *record = library.get();
        library.reset();
        unload_library(section, record);
    }

    // Ends a lookup that failed after the entry point ran.
    int32_t fail() noexcept {
        if (unload_after_failure) {
            unload();
        }
        return -1;
    }
};

// Finds the first section of guid, loads its library and reads its
// "UNLOAD_IF_NO_PROTO"; nullopt after the message of what failed, if any.
std::optional<MappedLibrary> map_library(const GUID &guid, EmptySectionName empty_names) noexcept {
    MappedLibrary mapped{load_guid_map(), nullptr, LibraryPin(), true};
    if (mapped.map == nullptr ||
        mapped.map->for_each_section_of(guid, empty_names, [&mapped](const char *name) {
            mapped.section = name;
            return false;
        }) != SectionSearch::kFinished) {
        return std::nullopt;
    }
    if (mapped.section == nullptr) {
        write_not_found(guid);
        return std::nullopt;
    }
    const dictionary &entries = mapped.map->entries();
    const std::optional<EntryPointNames> names = entry_point_names(entries, mapped.section);
    if (!names) {
        return std::nullopt;
    }
    if (load_library(mapped.section, *names, mapped.library) != 0) {
        std::fprintf(stderr, "Couldn't open shared lib %s\n", mapped.section);
        return std::nullopt;
    }
    const std::optional<bool> unload = unload_after_failure(entries, mapped.section);
    if (!unload) {
        return std::nullopt; // the library stays loaded
    }
    mapped.unload_after_failure = *unload;
    return mapped;
}

// Everything after the database missed (or, for a refresh, after the
// references were taken): load the library, run INIT or REFRESH and hand
// out what the database then holds.
int32_t load_and_hand_out(const GUID &guid, const LoadPlan &plan, HeldReferences &held,
                          uint32_t &count, void **&instances) noexcept {
    std::optional<MappedLibrary> mapped = map_library(guid, plan.empty_names);
    if (!mapped) {
        return -1;
    }
    // Ends before the library's pin is let go.
    EntryPointRun run;
    if (!run.begin(mapped->library)) {
        // Unloaded by another thread between its load and now.
        std::fprintf(stderr, "Couldn't open shared lib %s\n", mapped->section);
        return -1;
    }
    // A present protocol whose library has no REFRESH entry point is handed
    // out as it stands.
    const auto entry = plan.runs_refresh ? mapped->library->refresh : mapped->library->init;
    if (entry != nullptr) {
        const int32_t status = entry();
        if (status != 0) {
            run.end();
            held.give_back();
            std::fprintf(stderr, "Entry point returned %x\n", static_cast<unsigned>(status));
            return mapped->fail();
        }
    }
    // A CLEAN that an unload left to this run runs now, before the hand-out.
    run.end();
    const DatabaseOutcome outcome = InstanceDatabase::hand_out(guid, count, instances);
    held.give_back();
    if (outcome == DatabaseOutcome::kOutOfMemory && plan.unloads_without_hand_out) {
        mapped->unload();
    }
    if (auto result = result_of_query(outcome)) {
        return *result;
    }
    std::fprintf(stderr, "%s: Database still doesn't have GUID even after load...\n",
                 mapped->section);
    return mapped->fail();
}

} // namespace

int32_t look_up_protocol(const GUID &guid, LookupMode mode, uint32_t &count, void **&instances) {
    if (!registry_initialised()) {
        return -1;
    }
    report_fork_drops();
    // The gate is waited for only while the database has no instance of the
    // GUID; once it is taken, the database is asked once more, since another
    // thread may have loaded the protocol meanwhile.
    std::optional<LoadGate> gate;
    for (;;) {
        const uint32_t seen = LoadGate::registrations();
        HeldReferences held;
        if (mode == LookupMode::kRefresh) {
            bool present = false;
            if (!held.take(guid, present)) {
                return -1;
            }
            if (present) {
                return load_and_hand_out(guid, kRefreshOfPresent, held, count, instances);
            }
        } else if (auto result =
                       result_of_query(InstanceDatabase::hand_out(guid, count, instances))) {
            return *result;
        }
        if (gate) {
            return load_and_hand_out(guid,
                                     mode == LookupMode::kRefresh ? kRefreshOfAbsent : kFirstLoad,
                                     held, count, instances);
        }
        gate.emplace(guid, seen);
        switch (gate->entry()) {
        case LoadGate::Entry::kEntered:
            break;
        case LoadGate::Entry::kRegistered:
            gate.reset();
            break;
        case LoadGate::Entry::kLoadingHere:
        case LoadGate::Entry::kWouldDeadlock:
            // The load in progress is this thread's own, further out, or
            // waits for this thread: waiting for it would never end.
            write_cannot_wait(guid);
            return -1;
        }
    }
}

} // namespace tbx::registry
