// The record's layout is the access control's own (holder_record.h), used
// here as a description of bytes only. An entry's grants count as known when
// the record's slots belong to that entry (same label bytes and access type),
// the record has not marked them untracked, and they add up to its count.
#include "holder_view.h"

#include "holder_record.h"

#include <algorithm>
#include <cstring>

namespace tbx::inspect {
namespace {

namespace layout = tbx::access_control;

std::optional<std::vector<RecordedGrant>> entry_grants(const layout::EntryGrants &grants,
                                                       const AccessControlEntry &entry) {
    if (grants.untracked != 0 || grants.accessType != entry.accessType ||
        std::memcmp(grants.partitionLabel, entry.partitionLabel, sizeof grants.partitionLabel) !=
            0) {
        return std::nullopt;
    }
    std::vector<RecordedGrant> recorded;
    uint32_t total = 0;
    for (const layout::GrantSlot &slot : grants.slots) {
        if (slot.count != 0) {
            recorded.push_back(
                {describe_process(static_cast<pid_t>(slot.pid), slot.startTime), slot.count});
            total += slot.count;
        }
    }
    if (total != entry.refCount) {
        return std::nullopt;
    }
    return recorded;
}

} // namespace

HolderRecordView read_holder_record(const std::vector<unsigned char> &segment) {
    HolderRecordView view;
    if (segment.size() < layout::kTailOffset + sizeof(layout::HolderTail)) {
        return view;
    }
    layout::HolderTail tail;
    std::memcpy(&tail, segment.data() + layout::kTailOffset, sizeof tail);
    if (tail.header != layout::kTailHeader) {
        return view;
    }
    view.present = true;
    if (tail.holder != 0) {
        view.semaphore_holder = describe_process(static_cast<pid_t>(layout::pid_of(tail.holder)),
                                                 layout::start_time_of(tail.holder));
    }
    view.change_unfinished = tail.changing != 0;
    AccessControlSharedMem table;
    std::memcpy(&table, segment.data(), sizeof table);
    const uint32_t in_use = std::min<uint32_t>(table.partCount, layout::kEntryCount);
    for (uint32_t i = 0; i < in_use; ++i) {
        view.grants[i] = entry_grants(tail.grants[i], table.entries[i]);
    }
    return view;
}

} // namespace tbx::inspect
