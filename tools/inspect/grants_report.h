// The report of tamblirox-inspect grants: one copy of the table, the holder
// record in the segment's tail, the semaphore's state and the lock files,
// put side by side. Holders come from the holder record where it knows
// them; otherwise a read-write entry's lock file speaks for it: free, its
// holder has ended; locked, /proc/locks may name the holder.
#pragma once

#include "access_table.h"
#include "grants_snapshot.h"
#include "holder_view.h"
#include "lock_files.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tbx::inspect {

struct Holder {
    std::optional<ProcessInfo> process; // none: the holder's id is not known
    bool ended;
    std::optional<uint32_t> grants; // where the holder record counts them
};

struct EntryView {
    TableEntry entry;
    std::optional<std::vector<Holder>> holders; // none: not known
    const char *holders_from = nullptr;         // "holder record" or "lock file"
    // Read-write entries: their lock file's name and state.
    std::string lock_file;
    const char *lock_state = nullptr; // "locked", "free", "absent", "unknown"
};

struct GrantsReport {
    GrantsSnapshot snapshot;
    AccessTableView table;
    HolderRecordView record;
    std::vector<EntryView> entries;
    LockFileList lock_files;
};

GrantsReport make_grants_report(std::chrono::milliseconds timeout);

// Whether the table was copied while this command held the semaphore.
bool copied_under_semaphore(const SemaphoreState &semaphore);
// Whether the semaphore's holder, read from the holder record, matters:
// the table was copied but this command could not take the semaphore.
bool semaphore_holder_of_interest(const GrantsReport &report);

const char *lock_state_name(LockFile::State state);

} // namespace tbx::inspect
