// Undo records: a 16-bit offset into the segment, a 16-bit length, the saved
// bytes, padded to 4 bytes. The count of bytes in use is stored after each
// record is complete, and the change it guards comes after that.
#include "journal.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace tbx::access_control {

namespace {

constexpr std::size_t kRecordHead = 4;
constexpr std::size_t kMaxRecords = kJournalBytes / (kRecordHead + 4);

constexpr std::size_t padded(std::size_t size) noexcept {
    return (size + 3) & ~std::size_t{3};
}

std::atomic_ref<std::uint32_t> used_bytes(HolderTail &tail) noexcept {
    return std::atomic_ref<std::uint32_t>(tail.journalUsed);
}

void set_used(HolderTail &tail, std::uint32_t used) noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    used_bytes(tail).store(used, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace

void Journal::save(const void *field, std::size_t size) noexcept {
    if (tail_ == nullptr) {
        return;
    }
    const std::uint32_t used = used_bytes(*tail_).load(std::memory_order_relaxed);
    const auto offset = static_cast<std::size_t>(static_cast<const unsigned char *>(field) - base_);
    if (used + kRecordHead + padded(size) > kJournalBytes || offset + size > kSegmentBytes) {
        return; // cannot happen: the largest change of a call fits
    }
    const std::uint16_t head[2] = {static_cast<std::uint16_t>(offset),
                                   static_cast<std::uint16_t>(size)};
    unsigned char *record = tail_->journal + used;
    std::memcpy(record, head, sizeof head);
    std::memcpy(record + kRecordHead, field, size);
    set_used(*tail_, static_cast<std::uint32_t>(used + kRecordHead + padded(size)));
}

void Journal::commit() noexcept {
    if (tail_ != nullptr && used_bytes(*tail_).load(std::memory_order_relaxed) != 0) {
        set_used(*tail_, 0);
    }
}

bool Journal::undo() noexcept {
    if (tail_ == nullptr) {
        return false;
    }
    const std::uint32_t used = used_bytes(*tail_).load(std::memory_order_relaxed);
    if (used == 0) {
        return false;
    }
    // Found front to back, put back newest first: where a field was saved
    // twice, its first saving, the state before the change, is what stays.
    std::uint32_t starts[kMaxRecords];
    std::size_t records = 0;
    for (std::uint32_t at = 0; at + kRecordHead <= used && records < kMaxRecords;) {
        std::uint16_t head[2];
        std::memcpy(head, tail_->journal + at, sizeof head);
        const std::size_t next = at + kRecordHead + padded(head[1]);
        if (next > used || std::size_t{head[0]} + head[1] > kSegmentBytes) {
            break; // a record the holder did not finish is no record
        }
        starts[records++] = at;
        at = static_cast<std::uint32_t>(next);
    }
    auto &table = *reinterpret_cast<AccessControlSharedMem *>(base_);
    while (records > 0) {
        const unsigned char *record = tail_->journal + starts[--records];
        std::uint16_t head[2];
        std::memcpy(head, record, sizeof head);
        if (head[0] == offsetof(AccessControlSharedMem, partCount) &&
            head[1] == sizeof table.partCount) {
            std::uint32_t count = 0;
            std::memcpy(&count, record + kRecordHead, sizeof count);
            store_part_count(table, count);
        } else {
            std::memcpy(base_ + head[0], record + kRecordHead, head[1]);
        }
    }
    set_used(*tail_, 0);
    return true;
}

} // namespace tbx::access_control
