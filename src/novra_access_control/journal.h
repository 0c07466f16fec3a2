// The undo records of the change that the holder of the access semaphore is
// making to the table and the grant records. Before a field of the segment
// changes, its bytes are saved; once the change is complete the records are
// dropped. A process that takes over from a holder that died puts the saved
// bytes back, newest first, so the table is as it was before the change.
//
// A record is a 16-bit offset into the segment, a 16-bit length and the
// saved bytes, padded to 4 bytes; a length with its top bit set is a record
// of bytes to clear, without saved bytes. The count of bytes in use is
// stored after each record is complete, and the change it guards comes after
// that: a process killed between two instructions leaves whole records.
#pragma once

#include "holder_record.h"
#include "tamblirox.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tbx::access_control {

class Journal {
  public:
    // tail: the segment's record; null when the tail is not ours (nothing
    // is then saved, and nothing can be undone). The records live in the
    // tail: every Journal of one segment sees the same ones.
    Journal(AccessControlSharedMem *table, HolderTail *tail) noexcept
        : base_(reinterpret_cast<unsigned char *>(table)),
          tail_(table != nullptr ? tail : nullptr) {}

    // Saves size bytes at field, which lies inside the segment, before they
    // change. Every change of one call fits the journal (the largest, a
    // removal of the first of ten entries, is far below it).
    void save(const void *field, std::size_t size) noexcept { add(field, size, false); }
    template <typename T> void save(const T &field) noexcept { add(&field, sizeof field, false); }

    // Notes that size bytes at field, which should be all zero (an entry
    // after the last one in use), are about to change: undone, they are
    // zero. Nothing is copied.
    void save_cleared(const void *field, std::size_t size) noexcept { add(field, size, true); }

    // The change is complete: nothing is to be undone.
    void commit() noexcept;

    // Puts back the bytes saved by a holder that died before completing its
    // change; false when there was nothing to undo. A process that dies in
    // here leaves the records for the next one.
    bool undo() noexcept;

    static constexpr std::size_t kRecordHead = 4;
    static constexpr std::uint16_t kClearedFlag = 0x8000;
    static constexpr std::size_t padded(std::size_t size) noexcept {
        return (size + 3) & ~std::size_t{3};
    }

  private:
    void set_used(std::uint32_t used) noexcept {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        std::atomic_ref<std::uint32_t>(tail_->journalUsed).store(used, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }

    void add(const void *field, std::size_t size, bool cleared) noexcept {
        if (tail_ == nullptr) {
            return;
        }
        const std::uint32_t used =
            std::atomic_ref<std::uint32_t>(tail_->journalUsed).load(std::memory_order_relaxed);
        const auto offset =
            static_cast<std::size_t>(static_cast<const unsigned char *>(field) - base_);
        const std::size_t saved = cleared ? 0 : padded(size);
        if (used + kRecordHead + saved > kJournalBytes || offset + size > kSegmentBytes) {
            return; // cannot happen: the largest change of a call fits
        }
        const std::uint16_t head[2] = {
            static_cast<std::uint16_t>(offset),
            static_cast<std::uint16_t>(size | (cleared ? kClearedFlag : 0))};
        unsigned char *at = tail_->journal + used;
        std::memcpy(at, head, sizeof head);
        if (!cleared) {
            std::memcpy(at + kRecordHead, field, size);
        }
        set_used(static_cast<std::uint32_t>(used + kRecordHead + saved));
    }

    unsigned char *base_;
    HolderTail *tail_;
};

} // namespace tbx::access_control
