// The record's layout and the rule of which record counts an entry are the
// access control's own (holder_record.h). An entry's grants count as known
// when its record still speaks for it and its slots add up to the entry's
// count.
#include "holder_view.h"

#include "novra_access_control/holder_record.h"

#include <algorithm>
#include <cstring>

namespace tbx::inspect {
namespace {

namespace layout = tbx::access_control;

std::optional<std::vector<RecordedGrant>> entry_grants(const layout::LabelGrants *grants,
                                                       const AccessControlEntry &entry) {
    if (grants == nullptr || !layout::speaks_for(*grants, entry)) {
        return std::nullopt;
    }
    std::vector<RecordedGrant> recorded;
    uint32_t total = 0;
    for (const layout::GrantSlot &slot : grants->slots) {
        if (slot.count != 0) {
            recorded.push_back(
                {describe_process(static_cast<pid_t>(slot.pid), slot.key), slot.count});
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
    const layout::ProcessIdentity holder = layout::holder_of(tail.holder);
    if (holder != 0) {
        view.semaphore_holder =
            describe_process(static_cast<pid_t>(layout::pid_of(holder)), layout::key_of(holder));
    }
    view.phase = static_cast<layout::SemaphorePhase>(tail.phase) == layout::SemaphorePhase::kHeld
                     ? RecordedPhase::kHolding
                     : RecordedPhase::kWaiting;
    view.change_unfinished = tail.journalUsed != 0;
    AccessControlSharedMem table;
    std::memcpy(&table, segment.data(), sizeof table);
    const uint32_t in_use = std::min<uint32_t>(table.partCount, layout::kEntryCount);
    for (uint32_t i = 0; i < in_use; ++i) {
        view.grants[i] = entry_grants(layout::record_for(tail, table, i), table.entries[i]);
    }
    return view;
}

} // namespace tbx::inspect
