// The recovery rules, and the kernel's answers to who has ended.
#include "recovery_policy.h"

#include "file_locks.h"
#include "partition_label.h"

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

LockFileState KernelLiveness::lock_file(const char *label) noexcept {
    // A read-write request has taken the lock file already: then nobody
    // else holds it.
    const LoweredLabel lowered(label);
    return holds_lock_file(lowered.c_str()) ? LockFileState::kFree
                                            : probe_lock_file(lowered.c_str());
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

} // namespace tbx::access_control
