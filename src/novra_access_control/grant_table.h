// The access table as the grant calls read and change it, with the access
// semaphore held: entries found by label, added, counted and removed (later
// entries moving down), and, where the segment's tail is ours, each label's
// grants counted per process. Every change is saved in the journal first,
// so that a process taking over from a holder that died can undo it.
#pragma once

#include "holder_record.h"
#include "journal.h"
#include "process_identity.h"
#include "tamblirox.h"

#include <cstdint>

namespace tbx::access_control {

inline constexpr uint32_t kReadOnly = 0;
inline constexpr uint32_t kReadWrite = 1;

// What repair() changed.
struct TableRepair {
    uint32_t partCount; // partCount as found
    uint32_t dropped;   // entries in use that counted no grant
    uint32_t clamped;   // read-write entries that counted more than one
};

class GrantTable {
  public:
    // tail: the segment's record, or null when the tail is not ours (no
    // grant is then counted per process).
    GrantTable(AccessControlSharedMem &table, HolderTail *tail, Journal &journal) noexcept
        : table_(table), tail_(tail), journal_(journal) {}

    // Entries in use; a partCount beyond the table's 10 entries counts as 10.
    [[nodiscard]] uint32_t in_use() const noexcept;
    [[nodiscard]] bool full() const noexcept { return in_use() >= kEntryCount; }
    [[nodiscard]] AccessControlEntry &entry(uint32_t index) noexcept {
        return table_.entries[index];
    }

    // The first entry from index `from` on whose label matches, or -1.
    [[nodiscard]] int find(const char *label, uint32_t from = 0) const noexcept;

    // The per-process counts of entry index: its record (record_for) while
    // that speaks for it; null when there is none (a tail that is not ours,
    // an entry of other code) or other code has changed the entry since.
    [[nodiscard]] LabelGrants *grants_of(uint32_t index) noexcept;

    // A new entry after the last one in use, with refCount 1 counted for
    // grantee; the label keeps 7 characters, the mount point 63. The table
    // must not be full.
    AccessControlEntry &add_entry(const char *label, const char *mountPoint, uint32_t accessType,
                                  ProcessIdentity grantee) noexcept;

    // One more grant on entry index (its refCount below the largest count),
    // or one less (its refCount not 0).
    void add_grant(uint32_t index, ProcessIdentity grantee) noexcept;
    void take_grant(uint32_t index, ProcessIdentity releaser) noexcept;

    // Takes count grants off entry index together with the process's slot
    // in its record, grants_of(index) (the grants of a process that has
    // ended).
    void take_off(uint32_t index, LabelGrants &grants, GrantSlot &slot, uint32_t count) noexcept;

    // Clears entry index and moves the later ones down; true when it was the
    // last entry in use (partCount then is its index).
    bool remove(uint32_t index) noexcept;

    // The table as found breaks the rules that grants rely on: partCount
    // above 10, an entry in use that counts no grant, a read-write entry
    // that counts more than one.
    [[nodiscard]] bool damaged() const noexcept;
    // Puts those right: partCount cut to 10, entries counting no grant
    // dropped, read-write counts set to 1, everything after the last entry
    // in use zero.
    TableRepair repair() noexcept;

    // The changes so far are complete: they are no longer undone.
    void settle() noexcept { journal_.commit(); }

  private:
    LabelGrants *free_grants_record() noexcept;
    LabelGrants *grants_to_change(uint32_t index) noexcept;
    void note_counted(LabelGrants &grants, const AccessControlEntry &entry) noexcept;

    AccessControlSharedMem &table_;
    HolderTail *tail_;
    Journal &journal_;
};

} // namespace tbx::access_control
