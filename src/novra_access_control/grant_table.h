// The access table as the grant calls read and change it, with the semaphore
// held: entries found by label, added, counted and removed (later entries
// moving down), and each entry's grants counted per process in the
// library's record when the table's tail is ours, so that the grants of
// processes that have ended can be taken off again.
#pragma once

#include "holder_record.h"
#include "process_identity.h"
#include "tamblirox.h"

#include <cstdint>

namespace tbx::access_control {

inline constexpr uint32_t kReadOnly = 0;
inline constexpr uint32_t kReadWrite = 1;

class GrantTable {
  public:
    // grants: the per-entry counts of the library's record, or null when the
    // tail is not ours (every entry then counts as untracked).
    GrantTable(AccessControlSharedMem &table, EntryGrants *grants) noexcept
        : table_(table), grants_(grants) {}

    // Entries in use; a partCount beyond the table's 10 entries counts as 10.
    [[nodiscard]] uint32_t in_use() const noexcept;
    [[nodiscard]] bool full() const noexcept { return in_use() >= kEntryCount; }
    [[nodiscard]] AccessControlEntry &entry(uint32_t index) noexcept {
        return table_.entries[index];
    }

    // The first entry from index `from` on whose label matches, or -1.
    [[nodiscard]] int find(const char *label, uint32_t from = 0) const noexcept;

    // Writes access type, label (7 characters) and mount point (63) of a new
    // entry after the last one in use; commit_new then counts it in. The
    // table must not be full.
    AccessControlEntry &fill_new(const char *label, const char *mountPoint,
                                 uint32_t accessType) noexcept;
    void commit_new(ProcessIdentity grantee) noexcept;

    // One more grant on entry index, or one less (its refCount is not 0).
    void add_grant(uint32_t index, ProcessIdentity grantee) noexcept;
    void take_grant(uint32_t index, ProcessIdentity releaser) noexcept;

    // Clears entry index and moves the later ones down; true when it was the
    // last entry in use (partCount then is its index).
    bool remove(uint32_t index) noexcept;

    // Whether every grant on entry index is counted in the library's record.
    [[nodiscard]] bool tracked(uint32_t index) const noexcept;

    // Takes the grants of ended processes off a tracked entry, logging each
    // process as function; returns how many grants it took. self, the
    // calling process, is alive and is not looked up.
    uint32_t take_ended_grants(uint32_t index, const char *function, ProcessIdentity self) noexcept;

    // Pairs the per-entry counts with the entries again after processes of
    // other code may have changed the table: counts follow their entry by
    // label and access type, and an entry whose counts do not add up to its
    // refCount becomes untracked.
    void reconcile() noexcept;

    // Restores the table's invariants after a holder died: partCount within
    // 10, no gaps or uncounted entries among those in use, read-write entries
    // counted once, everything after the last entry in use zero.
    void repair() noexcept;

  private:
    AccessControlSharedMem &table_;
    EntryGrants *grants_;
};

} // namespace tbx::access_control
