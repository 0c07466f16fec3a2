// Finding and claiming the holder record in a segment's tail.
#include "holder_record.h"

#include "partition_label.h"

#include <algorithm>
#include <cstring>

namespace tbx::access_control {

namespace {

std::atomic_ref<std::uint64_t> header_word(HolderTail &tail) noexcept {
    return std::atomic_ref<std::uint64_t>(tail.header);
}

// Starts right behind the table, so the few bytes before kTailOffset count too: anything non-zero
// there also marks the tail as used.
bool tail_is_blank(AccessControlSharedMem &table) noexcept {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&table);
    return std::all_of(bytes + sizeof(AccessControlSharedMem), bytes + kSegmentBytes,
                       [](unsigned char b) { return b == 0; });
}

bool same_key(const char (&label)[kLabelSize], std::uint32_t accessType,
              const AccessControlEntry &entry) noexcept {
    return label[0] != '\0' && accessType == entry.accessType &&
           std::memcmp(label, entry.partitionLabel, kLabelSize) == 0;
}

} // namespace

// Of entries sharing label and type, only the first gets the record: if entries 0 and 2 match,
// index 2 yields null, so the same grants are not counted for both.
const LabelGrants *record_for(const HolderTail &tail, const AccessControlSharedMem &table,
                              std::uint32_t index) noexcept {
    const AccessControlEntry &entry = table.entries[index];
    for (std::uint32_t i = 0; i < index; ++i) {
        if (same_key(table.entries[i].partitionLabel, table.entries[i].accessType, entry)) {
            return nullptr;
        }
    }
    for (const LabelGrants &grants : tail.grants) {
        if (same_key(grants.partitionLabel, grants.accessType, entry)) {
            return &grants;
        }
    }
    return nullptr;
}

HolderTail *trusted_tail(AccessControlSharedMem &table) noexcept {
    HolderTail &tail = tail_of(table);
    // The acquire load pairs with the exchange in claim_tail().
    return header_word(tail).load(std::memory_order_acquire) == kTailHeader ? &tail : nullptr;
}

HolderTail *claim_tail(AccessControlSharedMem &table) noexcept {
    // Has to come before the blank check, which a tail already carrying the header would fail.
    if (HolderTail *tail = trusted_tail(table)) {
        return tail;
    }
    if (!tail_is_blank(table)) {
        return nullptr;
    }
    // One compare-and-swap makes the record: of several processes claiming
    // it at once, all end up with the same one.
    HolderTail &tail = tail_of(table);
    std::uint64_t blank = 0;
    if (header_word(tail).compare_exchange_strong(blank, kTailHeader, std::memory_order_acq_rel)) {
        return &tail;
    }
    // A failed exchange puts the value it found into blank. If that is our header, another process
    // claimed the tail first and the record is shared; any other value means the tail is not ours.
    return blank == kTailHeader ? &tail : nullptr;
}

} // namespace tbx::access_control
