// The shared access table as one call of the grant calls has it: attached
// once per process, held (the library's lock in the holder record, then the
// access semaphore "/novraAccessSharedMemSempahore" that processes of other
// code take as well), changed (entries found by label, added, counted and
// removed, each label's grants counted per process where the segment's tail
// is ours, every change saved in the journal first), given back once, and
// recovered from processes that ended: a holder that died is replaced by
// exactly one waiter, which undoes the change it left unfinished, and the
// grants of ended processes are taken off where a request would otherwise
// be refused or the table is full.
//
// One type made of four files: access_table_hold.cpp (attach, hold, take
// over), access_table_release.cpp (give back), access_table_changes.cpp
// (change and repair) and access_table_recovery.cpp (recover); the rules
// they follow, and who is alive, are recovery_policy.h.
#pragma once

#include "holder_record.h"
#include "journal.h"
#include "process_identity.h"
#include "recovery_policy.h"
#include "tamblirox.h"

#include <cstdint>
#include <optional>
#include <semaphore.h>

namespace tbx::access_control {

inline constexpr uint32_t kReadOnly = 0;
inline constexpr uint32_t kReadWrite = 1;

// What repair() changed.
struct TableRepair {
    uint32_t partCount; // partCount as found
    uint32_t dropped;   // entries in use that counted no grant
    uint32_t clamped;   // read-write entries that counted more than one
};

class AccessTable {
  public:
    // Attaches the process (initializeSharedMem) and waits for the table;
    // function is the call named in log lines. Nothing is held when either
    // fails.
    explicit AccessTable(const char *function) noexcept;
    // A table in memory that the caller has to itself, with liveness's
    // answers: the rules tried without processes. Nothing is waited for or
    // given back.
    AccessTable(AccessControlSharedMem &table, HolderTail *tail, Liveness &liveness,
                const char *function) noexcept;
    ~AccessTable() { release(); }
    AccessTable(const AccessTable &) = delete;
    AccessTable &operator=(const AccessTable &) = delete;

    // Hold

    // False when attaching or a wait failed: then nothing is held.
    [[nodiscard]] bool held() const noexcept { return usable_; }
    // The calling process as the record names it.
    [[nodiscard]] ProcessIdentity self() const noexcept { return self_; }
    // Completes the change, posts the semaphore and gives the library's
    // lock back, once.
    void release() noexcept;

    // Read

    // Entries in use; a partCount beyond the table's 10 entries counts as 10.
    [[nodiscard]] uint32_t in_use() const noexcept;
    [[nodiscard]] bool full() const noexcept { return in_use() >= kEntryCount; }
    [[nodiscard]] uint32_t part_count() const noexcept { return table_->partCount; }
    [[nodiscard]] AccessControlEntry &entry(uint32_t index) noexcept {
        return table_->entries[index];
    }
    // The first entry from index `from` on whose label matches, or -1.
    [[nodiscard]] int find(const char *label, uint32_t from = 0) const noexcept;
    // The per-process counts of entry index: its record (record_for) while
    // that speaks for it; null when there is none (a tail that is not ours,
    // an entry of other code) or other code has changed the entry since.
    [[nodiscard]] LabelGrants *grants_of(uint32_t index) noexcept;

    // Change

    // A new entry after the last one in use, with refCount 1 counted for
    // this process; the label keeps 7 characters, the mount point 63. The
    // table must not be full.
    AccessControlEntry &add_entry(const char *label, const char *mountPoint,
                                  uint32_t accessType) noexcept {
        return add_entry(label, mountPoint, accessType, self_);
    }
    AccessControlEntry &add_entry(const char *label, const char *mountPoint, uint32_t accessType,
                                  ProcessIdentity grantee) noexcept;
    // One more grant on entry index (its refCount below the largest count),
    // or one less (its refCount not 0).
    void add_grant(uint32_t index, ProcessIdentity grantee) noexcept;
    void take_grant(uint32_t index, ProcessIdentity releaser) noexcept;
    // Clears entry index and moves the later ones down; true when it was the
    // last entry in use (partCount then is its index).
    bool remove(uint32_t index) noexcept;
    // The changes so far are complete: they are no longer undone.
    void commit() noexcept { journal_.commit(); }

    // Recover

    // The first entry of label for a read-only request: a read-write entry
    // there, which would refuse it, is reclaimed first when its holder has
    // ended. -1 when there is none.
    int readable_entry(const char *label) noexcept;
    // Whether a grant of label is in force, for a read-write request
    // (entries that count none are passed over), once the grants of ended
    // processes are taken off.
    bool label_in_force(const char *label) noexcept;
    // Reclaims every entry of a full table; true when room was made.
    bool make_room() noexcept;
    // Whether the holder of read-write entry index has ended, for a release
    // by another process: as its record tells, or, for an entry the record
    // does not know, as its lock file does.
    bool writer_ended(uint32_t index) noexcept;
    // Takes the grants of ended processes off entry index, logging each, and
    // removes the entry when none is left in force; each entry reclaimed is
    // a complete change. True when the entry is gone (the entries after it
    // have moved down).
    bool reclaim(uint32_t index) noexcept;
    // Who holds read-write entry index, as far as the record tells.
    WriterState read_write_holder(uint32_t index) noexcept;

    // A table that breaks the rules grants rely on (partCount above 10, an
    // entry in use that counts no grant, a read-write entry that counts more
    // than one) is put right, with one line.
    void repair_if_damaged() noexcept;
    [[nodiscard]] bool damaged() const noexcept;
    TableRepair repair() noexcept;

  private:
    // Hold
    bool hold() noexcept;
    bool wait_semaphore() noexcept;
    bool poll_semaphore() noexcept;
    void post_unless_free() noexcept;
    bool wait_semaphore_briefly(bool &got) noexcept;
    bool take_place_of(ProcessIdentity ended) noexcept;

    // Change
    LabelGrants *free_grants_record() noexcept;
    LabelGrants *grants_to_change(uint32_t index) noexcept;
    void note_counted(LabelGrants &grants, const AccessControlEntry &entry) noexcept;
    void take_off(uint32_t index, LabelGrants &grants, GrantSlot &slot, uint32_t count) noexcept;

    // Recover
    // Who is alive: the kernel, unless the table was made with other
    // answers. The kernel's answers are made only when first asked: a call
    // that goes through never needs them.
    Liveness &liveness() noexcept {
        if (given_ == nullptr) {
            given_ = &kernel_.emplace();
        }
        return *given_;
    }

    AccessControlSharedMem *table_; // null when attaching failed
    const char *function_;
    sem_t *sem_;
    ProcessIdentity self_;
    HolderTail *tail_;
    Journal journal_;
    std::optional<KernelLiveness> kernel_;
    Liveness *given_ = nullptr;
    bool usable_ = false;
    bool holding_ = false; // the library's lock and the semaphore, to be given back
};

} // namespace tbx::access_control
