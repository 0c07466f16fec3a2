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

// One load of a protocol that a lookup runs: the gate of its GUID (taken
// when the database missed), the pin of the library whose entry point it
// calls, and the span in which that entry point runs. However the lookup
// ends, they end in the one safe order, by the order of the members: the
// span first (a CLEAN that an unload left to it then runs with the library
// still pinned), then the pin (which may close the library), then the gate
// (which lets the next loader of the GUID in).
class ProtocolLoad {
  public:
    // Waits at the gate of guid as LoadGate does and holds it when it is
    // entered; otherwise holds nothing.
    LoadGate::Entry wait_at_gate(const GUID &guid, uint32_t seen) {
        const LoadGate::Entry entry = gate_.emplace(guid, seen).entry();
        if (entry != LoadGate::Entry::kEntered) {
            gate_.reset();
        }
        return entry;
    }
    [[nodiscard]] bool holds_gate() const noexcept { return gate_.has_value(); }

    // Takes over the pin of library and begins its entry point's span;
    // false when the library has left the table meanwhile.
    bool begin(LibraryPin library) noexcept {
        library_ = std::move(library);
        return run_.begin(library_);
    }
    [[nodiscard]] const LibraryRecord &library() const noexcept { return *library_.get(); }

    // Ends the span before the hand-out.
    void end_entry_point() noexcept { run_.end(); }

    // Ends the span, lets the library go and unloads it: nothing of this
    // lookup runs in it any more.
    void unload(const char *section) noexcept {
        run_.end();
        const LibraryRecord *record = library_.get();
        library_.reset();
        unload_library(section, record);
    }

  private:
    std::optional<LoadGate> gate_;
    LibraryPin library_;
    EntryPointRun run_;
};

// The first section of a GUID with its library loaded.
struct MappedLibrary {
    std::shared_ptr<const GuidMap> map; // holds the section's name
    const char *section;
    LibraryPin library;
    bool unload_after_failure; // of the entry point, or when it registers nothing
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

// Ends a load that failed after the entry point ran.
int32_t fail(ProtocolLoad &load, const MappedLibrary &mapped) noexcept {
    if (mapped.unload_after_failure) {
        load.unload(mapped.section);
    }
    return -1;
}

// Everything after the database missed (or, for a refresh, after the
// references were taken): load the library, run INIT or REFRESH and hand
// out what the database then holds.
int32_t load_and_hand_out(const GUID &guid, const LoadPlan &plan, ProtocolLoad &load,
                          HeldReferences &held, uint32_t &count, void **&instances) noexcept {
    std::optional<MappedLibrary> mapped = map_library(guid, plan.empty_names);
    if (!mapped) {
        return -1;
    }
    if (!load.begin(std::move(mapped->library))) {
        // Unloaded by another thread between its load and now.
        std::fprintf(stderr, "Couldn't open shared lib %s\n", mapped->section);
        return -1;
    }
    // A present protocol whose library has no REFRESH entry point is handed
    // out as it stands.
    const auto entry = plan.runs_refresh ? load.library().refresh : load.library().init;
    if (entry != nullptr) {
        const int32_t status = entry();
        if (status != 0) {
            load.end_entry_point();
            held.give_back();
            std::fprintf(stderr, "Entry point returned %x\n", static_cast<unsigned>(status));
            return fail(load, *mapped);
        }
    }
    // A CLEAN that an unload left to this run runs now, before the hand-out.
    load.end_entry_point();
    const DatabaseOutcome outcome = InstanceDatabase::hand_out(guid, count, instances);
    held.give_back();
    if (outcome == DatabaseOutcome::kOutOfMemory && plan.unloads_without_hand_out) {
        load.unload(mapped->section);
    }
    if (auto result = result_of_query(outcome)) {
        return *result;
    }
    std::fprintf(stderr, "%s: Database still doesn't have GUID even after load...\n",
                 mapped->section);
    return fail(load, *mapped);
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
    ProtocolLoad load;
    for (;;) {
        const uint32_t seen = LoadGate::registrations();
        HeldReferences held;
        if (mode == LookupMode::kRefresh) {
            bool present = false;
            if (!held.take(guid, present)) {
                return -1;
            }
            if (present) {
                return load_and_hand_out(guid, kRefreshOfPresent, load, held, count, instances);
            }
        } else if (auto result =
                       result_of_query(InstanceDatabase::hand_out(guid, count, instances))) {
            return *result;
        }
        if (load.holds_gate()) {
            return load_and_hand_out(guid,
                                     mode == LookupMode::kRefresh ? kRefreshOfAbsent : kFirstLoad,
                                     load, held, count, instances);
        }
        switch (load.wait_at_gate(guid, seen)) {
        case LoadGate::Entry::kEntered:
        case LoadGate::Entry::kRegistered:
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
