// The library's own record in the unused tail of the access table's segment
// (bytes 2884 to 8191, which the table and processes of other code never
// touch): the lock that the library's processes take before the access
// semaphore, naming its holder; where that holder is with the semaphore; each
// label's grants counted per process; and the undo records of the change the
// holder is making, so that a process that takes over from a holder that
// died can put the table back. A tail that does not carry this record's
// header is someone else's and is never written. docs/access-control-recovery.md
// describes the layout.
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
inline constexpr std::size_t kSlotsPerLabel = 16;
inline constexpr std::size_t kJournalBytes = 3200;

// One process's grants of one label.
struct GrantSlot {
    std::uint32_t pid;   // only shown
    std::uint32_t key;   // the process's liveness key
    std::uint32_t count; // 0: slot free
};

// The grants of the entry in use whose label bytes and access type these
// are (an empty label: the record is free). Records do not move when
// entries do. Processes of other code change entries without knowing the
// record: counted is the entry's refCount as the library last left it, and
// an entry whose count is another has been changed by other code since
// (grants given or released, or the entry released until it went and made
// again), so the record no longer tells whose its grants are.
struct LabelGrants {
    char partitionLabel[8];
    std::uint32_t accessType;
    std::uint32_t counted;
    GrantSlot slots[kSlotsPerLabel];
};

// Where the holder of the library's lock is with the access semaphore.
enum class SemaphorePhase : std::uint32_t {
    kNotHeld = 0, // not taken, or given back
    kHeld = 1,    // taken: the holder may be changing the table
    kPassing = 2, // being taken or given back: held or not, nobody can tell
};

struct HolderTail {
    std::uint64_t header; // kTailHeader once the record exists
    // The library's lock: 0 when free, else the holder's ProcessIdentity
    // with kWaitersFlag set in its process id while others sleep on it.
    std::uint64_t holder;
    std::uint32_t phase;       // SemaphorePhase
    std::uint32_t journalUsed; // bytes of undo records in journal; 0: nothing to undo
    LabelGrants grants[kEntryCount];
    unsigned char journal[kJournalBytes];
};

inline constexpr std::uint32_t kTailMagic = 0x48584254; // "TBXH"
inline constexpr std::uint16_t kTailVersion = 3;
inline constexpr std::uint64_t kTailHeader =
    kTailMagic | (std::uint64_t{kTailVersion} << 32) | (std::uint64_t{sizeof(HolderTail)} << 48);
inline constexpr std::uint32_t kWaitersFlag = 0x80000000u;

static_assert(sizeof(AccessControlSharedMem) <= kTailOffset && kTailOffset % 8 == 0);
static_assert(kTailOffset + sizeof(HolderTail) <= kSegmentBytes, "the record fits the tail");
static_assert(sizeof(HolderTail) < 0x10000, "the header's size field holds 16 bits");
static_assert(sizeof(LabelGrants) == 208 && offsetof(HolderTail, holder) == 8 &&
                  offsetof(HolderTail, phase) == 16 && offsetof(HolderTail, journalUsed) == 20 &&
                  offsetof(HolderTail, grants) == 24 && offsetof(HolderTail, journal) == 2104,
              "the record's layout, as docs/access-control-recovery.md describes it");
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "the holder word is changed by compare-and-swap across processes");

// partCount is also read without the semaphore, for the entry line of a
// release; it is therefore always written in one atomic store.
inline void store_part_count(AccessControlSharedMem &table, std::uint32_t count) noexcept {
    std::atomic_ref<std::uint32_t>(table.partCount).store(count, std::memory_order_relaxed);
}
inline std::uint32_t part_count_unlocked(AccessControlSharedMem &table) noexcept {
    return std::atomic_ref<std::uint32_t>(table.partCount).load(std::memory_order_relaxed);
}

// The record with the label bytes and access type of entry index, for the
// first entry in use that has them (a later one is counted by nobody); null
// when there is none. It speaks for the entry only while speaks_for().
const LabelGrants *record_for(const HolderTail &tail, const AccessControlSharedMem &table,
                              std::uint32_t index) noexcept;
inline LabelGrants *record_for(HolderTail &tail, const AccessControlSharedMem &table,
                               std::uint32_t index) noexcept {
    return const_cast<LabelGrants *>(
        record_for(static_cast<const HolderTail &>(tail), table, index));
}
constexpr bool speaks_for(const LabelGrants &grants, const AccessControlEntry &entry) noexcept {
    return grants.counted == entry.refCount;
}

inline HolderTail &tail_of(AccessControlSharedMem &table) noexcept {
    return *reinterpret_cast<HolderTail *>(reinterpret_cast<unsigned char *>(&table) + kTailOffset);
}

// The record when the tail carries its header, else null. Safe at any
// time: the header is one word, written once.
HolderTail *trusted_tail(AccessControlSharedMem &table) noexcept;

// The record, writing its header first when the whole tail is blank (as in a
// segment that no process of the library has used yet); null when the tail
// belongs to someone else.
HolderTail *claim_tail(AccessControlSharedMem &table) noexcept;

inline std::atomic_ref<std::uint64_t> holder_word(HolderTail &tail) noexcept {
    return std::atomic_ref<std::uint64_t>(tail.holder);
}
// The process named by a holder word, without the waiters flag.
constexpr ProcessIdentity holder_of(std::uint64_t word) noexcept {
    return word & ~std::uint64_t{kWaitersFlag};
}

inline SemaphorePhase load_phase(HolderTail &tail) noexcept {
    return static_cast<SemaphorePhase>(
        std::atomic_ref<std::uint32_t>(tail.phase).load(std::memory_order_relaxed));
}
// Kept in program order with the semaphore calls around it: a process
// killed between two instructions leaves exactly what it had done.
inline void store_phase(HolderTail &tail, SemaphorePhase phase) noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::atomic_ref<std::uint32_t>(tail.phase)
        .store(static_cast<std::uint32_t>(phase), std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace tbx::access_control
