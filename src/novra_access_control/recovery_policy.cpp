// The recovery rules. Nothing here is asked on the way of a grant that goes
// through: only a request about to be refused, or a full table, looks at
// whether holders have ended.
#include "recovery_policy.h"

#include "file_locks.h"
#include "partition_label.h"
#include "util/debug_log.h"

#include <algorithm>

namespace tbx::access_control {

bool KernelLiveness::has_ended(ProcessIdentity process) noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        if (asked_[i] == process) {
            return ended_[i];
        }
    }
    const bool ended = access_control::has_ended(process);
    if (count_ < kRemembered) {
        asked_[count_] = process;
        ended_[count_++] = ended;
    }
    return ended;
}

bool KernelLiveness::lock_file_held(const char *label) noexcept {
    // A read-write request has taken the lock file already: then nobody
    // else holds it.
    const LoweredLabel lowered(label);
    return !holds_lock_file(lowered.c_str()) &&
           probe_lock_file(lowered.c_str()) == LockFileState::kHeld;
}

bool may_take_over(ProcessIdentity holder, ProcessIdentity self, Liveness &liveness) noexcept {
    return holder != self && liveness.has_ended(holder);
}

SemaphoreLeft semaphore_left(SemaphorePhase phase) noexcept {
    switch (phase) {
    case SemaphorePhase::kHeld:
        return SemaphoreLeft::kTaken;
    case SemaphorePhase::kPassing:
        return SemaphoreLeft::kUncertain;
    case SemaphorePhase::kNotHeld:
        break;
    }
    return SemaphoreLeft::kFree;
}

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

WriterState read_write_holder(GrantTable &table, uint32_t index, Liveness &liveness) noexcept {
    const LabelGrants *grants = table.grants_of(index);
    if (grants == nullptr) {
        return WriterState::kUnknown;
    }
    if (liveness.lock_file_held(table.entry(index).partitionLabel)) {
        return WriterState::kRunning;
    }
    const uint32_t refCount = table.entry(index).refCount;
    const RecordedGrants counted = count_recorded(*grants, liveness);
    if (refCount > counted.recorded) {
        return WriterState::kUnknown;
    }
    return grants_in_force(refCount, counted) != 0 ? WriterState::kRunning : WriterState::kEnded;
}

bool reclaim_entry(GrantTable &table, uint32_t index, const char *function,
                   Liveness &liveness) noexcept {
    LabelGrants *grants = table.grants_of(index);
    if (grants == nullptr) {
        return false;
    }
    AccessControlEntry &entry = table.entry(index);
    if (entry.accessType == kReadWrite && liveness.lock_file_held(entry.partitionLabel)) {
        return false;
    }
    const uint32_t in_force = grants_in_force(entry.refCount, count_recorded(*grants, liveness));
    uint32_t to_take = entry.refCount - in_force;
    for (GrantSlot &slot : grants->slots) {
        if (slot.count == 0 || !liveness.has_ended(make_identity(slot.pid, slot.key))) {
            continue;
        }
        // Grants that someone else has given back already (a count below the
        // recorded one) go with the slot without being counted off again.
        const uint32_t taken = std::min(slot.count, to_take);
        const uint32_t pid = slot.pid;
        table.take_off(index, *grants, slot, taken);
        to_take -= taken;
        if (taken != 0) {
            TBX_LOG(log::kError, function, "%s: took %u grants of ended process %u off %.8s\n",
                    function, taken, pid, entry.partitionLabel);
        }
    }
    // Two complete changes, each within the journal: the counts, then the
    // entry's removal.
    table.settle();
    const bool gone = entry.refCount == 0;
    if (gone) {
        table.remove(index);
        table.settle();
    }
    return gone;
}

bool make_room(GrantTable &table, const char *function, Liveness &liveness) noexcept {
    for (uint32_t index = 0; index < table.in_use();) {
        if (!reclaim_entry(table, index, function, liveness)) {
            ++index;
        }
    }
    return !table.full();
}

} // namespace tbx::access_control
