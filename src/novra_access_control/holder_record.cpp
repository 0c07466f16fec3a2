// The holder record: header, holder word and the saved copy used to undo a
// change that a dead holder left unfinished.
#include "holder_record.h"

#include <algorithm>
#include <cstring>

namespace tbx::access_control {

namespace {

std::atomic_ref<std::uint64_t> word(std::uint64_t &value) noexcept {
    return std::atomic_ref<std::uint64_t>(value);
}

bool tail_is_blank(AccessControlSharedMem &table) noexcept {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&table);
    return std::all_of(bytes + sizeof(AccessControlSharedMem), bytes + kSegmentBytes,
                       [](unsigned char b) { return b == 0; });
}

} // namespace

HolderTail *trusted_tail(AccessControlSharedMem &table) noexcept {
    HolderTail &tail = tail_of(table);
    return word(tail.header).load() == kTailHeader ? &tail : nullptr;
}

HolderTail *claim_tail(AccessControlSharedMem &table) noexcept {
    if (HolderTail *tail = trusted_tail(table)) {
        return tail;
    }
    if (!tail_is_blank(table)) {
        return nullptr;
    }
    // One store makes the record: there is no half-written header.
    HolderTail &tail = tail_of(table);
    word(tail.header).store(kTailHeader);
    return &tail;
}

ProcessIdentity load_holder(HolderTail &tail) noexcept {
    return word(tail.holder).load();
}

void store_holder(HolderTail &tail, ProcessIdentity holder) noexcept {
    word(tail.holder).store(holder);
}

bool replace_holder(HolderTail &tail, ProcessIdentity expected, ProcessIdentity desired) noexcept {
    return word(tail.holder).compare_exchange_strong(expected, desired);
}

void begin_change(AccessControlSharedMem &table, HolderTail &tail) noexcept {
    std::memcpy(&tail.savedTable, &table, sizeof table);
    std::memcpy(tail.savedGrants, tail.grants, sizeof tail.grants);
    // Acquire and release: the copy is complete before the mark, and no
    // write to the table comes before it.
    std::atomic_ref<std::uint32_t>(tail.changing).exchange(1, std::memory_order_acq_rel);
}

void end_change(HolderTail &tail) noexcept {
    std::atomic_ref<std::uint32_t>(tail.changing).store(0, std::memory_order_release);
}

bool undo_unfinished_change(AccessControlSharedMem &table, HolderTail &tail) noexcept {
    if (std::atomic_ref<std::uint32_t>(tail.changing).load(std::memory_order_acquire) == 0) {
        return false;
    }
    // Copying again is harmless if this process dies half-way: the mark stays.
    std::memcpy(table.entries, tail.savedTable.entries, sizeof table.entries);
    store_part_count(table, tail.savedTable.partCount);
    std::memcpy(tail.grants, tail.savedGrants, sizeof tail.grants);
    end_change(tail);
    return true;
}

} // namespace tbx::access_control
