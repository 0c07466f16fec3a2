// Recovering the held table from processes that ended. Nothing here is asked
// on the way of a grant that goes through: only a request about to be
// refused, a release of another process's read-write grant, or a full table
// looks at whether holders have ended.
#include "access_table.h"

#include "util/debug_log.h"

#include <algorithm>

namespace tbx::access_control {

namespace {

RecordedGrants count_recorded(const LabelGrants &grants, Liveness &liveness) noexcept {
    RecordedGrants counted{0, 0};
    for (const GrantSlot &slot : grants.slots) {
        if (slot.count == 0) {
            continue;
        }
        counted.recorded += slot.count;
        if (!liveness.has_ended(make_identity(slot.pid, slot.key))) {
            counted.running += slot.count;
        }
    }
    return counted;
}

} // namespace

int AccessTable::readable_entry(const char *label) noexcept {
    int index = find(label);
    while (index >= 0 && entry(static_cast<uint32_t>(index)).accessType != kReadOnly &&
           reclaim(static_cast<uint32_t>(index))) {
        index = find(label, static_cast<uint32_t>(index));
    }
    return index;
}

bool AccessTable::label_in_force(const char *label) noexcept {
    for (int index = find(label); index >= 0;) {
        const auto at = static_cast<uint32_t>(index);
        if (entry(at).refCount == 0) {
            index = find(label, at + 1);
        } else if (reclaim(at)) {
            index = find(label, at);
        } else {
            return true;
        }
    }
    return false;
}

bool AccessTable::make_room() noexcept {
    for (uint32_t index = 0; index < in_use();) {
        if (!reclaim(index)) {
            ++index;
        }
    }
    return !full();
}

WriterState AccessTable::read_write_holder(uint32_t index) noexcept {
    const LabelGrants *grants = grants_of(index);
    if (grants == nullptr) {
        return WriterState::kUnknown;
    }
    if (liveness().lock_file(entry(index).partitionLabel) == LockFileState::kHeld) {
        return WriterState::kRunning;
    }
    const uint32_t refCount = entry(index).refCount;
    const RecordedGrants counted = count_recorded(*grants, liveness());
    if (refCount > counted.recorded) {
        return WriterState::kUnknown;
    }
    return grants_in_force(refCount, counted) != 0 ? WriterState::kRunning : WriterState::kEnded;
}

bool AccessTable::writer_ended(uint32_t index) noexcept {
    switch (read_write_holder(index)) {
    case WriterState::kRunning:
        return false;
    case WriterState::kEnded:
        return true;
    case WriterState::kUnknown:
        break;
    }
    return liveness().lock_file(entry(index).partitionLabel) == LockFileState::kFree;
}

bool AccessTable::reclaim(uint32_t index) noexcept {
    LabelGrants *grants = grants_of(index);
    if (grants == nullptr) {
        return false;
    }
    AccessControlEntry &reclaimed = entry(index);
    if (reclaimed.accessType == kReadWrite &&
        liveness().lock_file(reclaimed.partitionLabel) == LockFileState::kHeld) {
        return false;
    }
    const uint32_t in_force =
        grants_in_force(reclaimed.refCount, count_recorded(*grants, liveness()));
    uint32_t to_take = reclaimed.refCount - in_force;
    for (GrantSlot &slot : grants->slots) {
        if (slot.count == 0 || !liveness().has_ended(make_identity(slot.pid, slot.key))) {
            continue;
        }
        // Grants that someone else has given back already (a count below the
        // recorded one) go with the slot without being counted off again.
        const uint32_t taken = std::min(slot.count, to_take);
        const uint32_t pid = slot.pid;
        take_off(index, *grants, slot, taken);
        to_take -= taken;
        if (taken != 0) {
            TBX_LOG(log::kError, function_, "%s: took %u grants of ended process %u off %.8s\n",
                    function_, taken, pid, reclaimed.partitionLabel);
        }
    }
    // Two complete changes, each within the journal: the counts, then the
    // entry's removal.
    commit();
    const bool gone = reclaimed.refCount == 0;
    if (gone) {
        remove(index);
        commit();
    }
    return gone;
}

} // namespace tbx::access_control
