// The library's own record in the unused tail of the access table's segment
// (bytes 2884 to 8191, which the table and processes of other code never
// touch). It names the process that holds the access semaphore, counts each
// table entry's grants per process, and keeps a copy of the table while its
// holder changes it, so that a process that takes over from a holder that
// died can undo a half-done change. A tail that does not carry this record's
// header is someone else's and is never written.
#pragma once

#include "process_identity.h"
#include "tamblirox.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tbx::access_control {

inline constexpr std::size_t kSegmentBytes = 8192;
inline constexpr std::size_t kTailOffset = 2888; // first 8-byte boundary after the table
inline constexpr std::size_t kEntryCount = 10;
inline constexpr std::size_t kSlotsPerEntry = 8;

// One process's grants on one entry.
struct GrantSlot {
    std::uint32_t pid;
    std::uint32_t startTime;
    std::uint32_t count; // 0: slot free
};

// The grants of table entry i, kept at index i. The label and access type
// say which entry the counts belong to; an entry whose counts are not all
// known (more processes than slots, a grant made or given back by a process
// of other code, a release by a process that held nothing) is untracked and
// keeps the plain table behaviour until it is removed.
struct EntryGrants {
    char partitionLabel[8];
    std::uint32_t accessType;
    std::uint32_t untracked;
    GrantSlot slots[kSlotsPerEntry];
};

struct HolderTail {
    std::uint64_t header;   // kTailHeader once the record exists
    std::uint64_t holder;   // ProcessIdentity of the semaphore's holder, 0 when unknown
    std::uint32_t changing; // 1 while savedTable/savedGrants hold the state before a change
    std::uint32_t reserved;
    EntryGrants grants[kEntryCount];
    AccessControlSharedMem savedTable;
    EntryGrants savedGrants[kEntryCount];
};

inline constexpr std::uint32_t kTailMagic = 0x48584254; // "TBXH"
inline constexpr std::uint16_t kTailVersion = 1;
inline constexpr std::uint64_t kTailHeader =
    kTailMagic | (std::uint64_t{kTailVersion} << 32) | (std::uint64_t{sizeof(HolderTail)} << 48);

static_assert(sizeof(AccessControlSharedMem) <= kTailOffset && kTailOffset % 8 == 0);
static_assert(kTailOffset + sizeof(HolderTail) <= kSegmentBytes, "the record fits the tail");
static_assert(sizeof(HolderTail) < 0x10000, "the header's size field holds 16 bits");
static_assert(sizeof(EntryGrants) == 112 && offsetof(HolderTail, holder) == 8 &&
                  offsetof(HolderTail, changing) == 16 && offsetof(HolderTail, grants) == 24 &&
                  offsetof(HolderTail, savedTable) == 1144 &&
                  offsetof(HolderTail, savedGrants) == 4028,
              "the record's layout, as holder_record.md describes it");
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "the holder record is changed by one compare-and-swap across processes");

// partCount is also read without the semaphore, for the entry line of a
// release; it is therefore always written in one atomic store.
inline void store_part_count(AccessControlSharedMem &table, std::uint32_t count) noexcept {
    std::atomic_ref<std::uint32_t>(table.partCount).store(count, std::memory_order_relaxed);
}
inline std::uint32_t part_count_unlocked(AccessControlSharedMem &table) noexcept {
    return std::atomic_ref<std::uint32_t>(table.partCount).load(std::memory_order_relaxed);
}

inline HolderTail &tail_of(AccessControlSharedMem &table) noexcept {
    return *reinterpret_cast<HolderTail *>(reinterpret_cast<unsigned char *>(&table) + kTailOffset);
}

// The record when the tail carries its header, else null. Safe without the
// semaphore: the header is one word, written once.
HolderTail *trusted_tail(AccessControlSharedMem &table) noexcept;

// With the semaphore held: the record, writing its header first when the
// whole tail is blank; null when the tail belongs to someone else.
HolderTail *claim_tail(AccessControlSharedMem &table) noexcept;

ProcessIdentity load_holder(HolderTail &tail) noexcept;
void store_holder(HolderTail &tail, ProcessIdentity holder) noexcept;
// Replaces expected by desired in one step; false when the record changed.
bool replace_holder(HolderTail &tail, ProcessIdentity expected, ProcessIdentity desired) noexcept;

// Saves the table and the grant counts before the holder changes them.
void begin_change(AccessControlSharedMem &table, HolderTail &tail) noexcept;
// Marks the change complete; the saved copy no longer counts.
void end_change(HolderTail &tail) noexcept;
// Puts back the state saved by a holder that did not complete its change;
// false when there was none.
bool undo_unfinished_change(AccessControlSharedMem &table, HolderTail &tail) noexcept;

} // namespace tbx::access_control
