// Dropping and putting back the undo records.
#include "journal.h"

namespace tbx::access_control {

namespace {

constexpr std::size_t kMaxRecords = kJournalBytes / (Journal::kRecordHead + 4);

} // namespace

void Journal::commit() noexcept {
    if (tail_ != nullptr &&
        std::atomic_ref<std::uint32_t>(tail_->journalUsed).load(std::memory_order_relaxed) != 0) {
        set_used(0);
    }
}

bool Journal::undo() noexcept {
    if (tail_ == nullptr) {
        return false;
    }
    const std::uint32_t used =
        std::atomic_ref<std::uint32_t>(tail_->journalUsed).load(std::memory_order_relaxed);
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
        const std::size_t size = head[1] & ~kClearedFlag;
        const std::size_t next =
            at + kRecordHead + ((head[1] & kClearedFlag) != 0 ? 0 : padded(size));
        if (next > used || std::size_t{head[0]} + size > kSegmentBytes) {
            break; // a damaged journal: what precedes the damage is put back
        }
        starts[records++] = at;
        at = static_cast<std::uint32_t>(next);
    }
    auto &table = *reinterpret_cast<AccessControlSharedMem *>(base_);
    while (records > 0) {
        const unsigned char *at = tail_->journal + starts[--records];
        std::uint16_t head[2];
        std::memcpy(head, at, sizeof head);
        if ((head[1] & kClearedFlag) != 0) {
            std::memset(base_ + head[0], 0, head[1] & ~kClearedFlag);
        } else if (head[0] == offsetof(AccessControlSharedMem, partCount) &&
                   head[1] == sizeof table.partCount) {
            // partCount is also read without the semaphore: one atomic store.
            std::uint32_t count = 0;
            std::memcpy(&count, at + kRecordHead, sizeof count);
            store_part_count(table, count);
        } else {
            std::memcpy(base_ + head[0], at + kRecordHead, head[1]);
        }
    }
    set_used(0);
    return true;
}

} // namespace tbx::access_control
