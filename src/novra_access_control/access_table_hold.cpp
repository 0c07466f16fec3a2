// Attaching, taking and giving back the table: the library's lock, the
// phase word that says where its holder is with the semaphore, the semaphore
// itself, and taking the place of a holder that ended.
#include "access_table.h"

#include "holder_lock.h"
#include "os/clocks.h"
#include "os/semaphores.h"
#include "shared_table.h"
#include "util/debug_log.h"

#include <cerrno>
#include <chrono>

namespace tbx::access_control {

namespace {

constexpr std::chrono::seconds kWaitPeriod{1};
constexpr unsigned kPeriodsPerLogLine = 60;
constexpr long kFirstPollPauseNs = 100'000;
constexpr long kLongestPollPauseNs = 50'000'000;
constexpr long long kNsPerLogLine = 60'000'000'000LL;

// Attached, the table and the semaphore stay for the rest of the process's
// life; null when attaching failed.
AccessControlSharedMem *attached() noexcept {
    return initializeSharedMem() == 0 ? gAccessControlSharedMem : nullptr;
}

} // namespace

AccessTable::AccessTable(const char *function) noexcept
    : table_(attached()), function_(function), sem_(gAccessControlSharedMemSemaphore),
      self_(table_ != nullptr ? current_process() : 0),
      // Without a liveness slot this process could not be told ended: it
      // holds the table with the semaphore alone, as processes of other
      // code do.
      tail_(self_ != 0 ? trusted_tail(*table_) : nullptr), journal_(table_, tail_) {
    holding_ = table_ != nullptr && hold();
    usable_ = holding_;
}

bool AccessTable::hold() noexcept {
    if (tail_ == nullptr) {
        return wait_semaphore();
    }
    bool got = false;
    if (const ProcessIdentity ended = lock_holder_word(*tail_, self_, function_); ended != 0) {
        got = take_place_of(ended);
    } else {
        got = poll_semaphore();
    }
    if (!got) {
        unlock_holder_word(*tail_);
    }
    return got;
}

bool AccessTable::take_place_of(ProcessIdentity ended) noexcept {
    const SemaphoreLeft left = semaphore_left(load_phase(*tail_));
    bool got = false;
    if (left == SemaphoreLeft::kUncertain) {
        // The phase stays as the dead holder left it when this wait fails:
        // the next one to take the lock decides again.
        if (!wait_semaphore_briefly(got)) {
            return false;
        }
    } else if (left == SemaphoreLeft::kFree && !poll_semaphore()) {
        return false;
    }
    store_phase(*tail_, SemaphorePhase::kHeld);
    journal_.undo();
    TBX_LOG(log::kError, function_, "%s: took over shared mem semaphore from ended holder pid %u\n",
            function_, pid_of(ended));
    if (left == SemaphoreLeft::kUncertain && !got) {
        TBX_LOG(log::kError, function_,
                "%s: shared mem semaphore not given back %ld s after holder pid %u ended, taken in "
                "its place\n",
                function_, kUncertainSemaphoreSeconds, pid_of(ended));
    }
    return true;
}

bool AccessTable::wait_semaphore() noexcept {
    os::Wait result = os::try_semaphore(sem_);
    unsigned periods = 0;
    while (result == os::Wait::kNotTaken) {
        const timespec deadline = os::deadline_after(kWaitPeriod);
        result = os::wait_semaphore(sem_, &deadline);
        if (result == os::Wait::kNotTaken && ++periods % kPeriodsPerLogLine == 0) {
            TBX_LOG(log::kError, function_,
                    "%s: waited %u s for shared mem semaphore, its holder is unknown\n", function_,
                    periods * static_cast<unsigned>(kWaitPeriod.count()));
        }
    }
    if (result == os::Wait::kTaken) {
        return true;
    }
    TBX_LOG(log::kError, function_, "%s: error waiting on shared mem semaphore %d\n", function_,
            errno);
    return false;
}

// The phase says "being taken" only around sem_trywait itself: a process
// killed while it waits between two tries never counts as a holder.
bool AccessTable::poll_semaphore() noexcept {
    long pause_ns = kFirstPollPauseNs;
    long long waited_ns = 0;
    long long next_line_ns = kNsPerLogLine;
    for (;;) {
        store_phase(*tail_, SemaphorePhase::kPassing);
        const os::Wait result = os::try_semaphore(sem_);
        const int error = errno;
        store_phase(*tail_,
                    result == os::Wait::kTaken ? SemaphorePhase::kHeld : SemaphorePhase::kNotHeld);
        if (result == os::Wait::kTaken) {
            return true;
        }
        if (result == os::Wait::kFailed) {
            TBX_LOG(log::kError, function_, "%s: error waiting on shared mem semaphore %d\n",
                    function_, error);
            return false;
        }
        os::pause_for(std::chrono::nanoseconds(pause_ns)); // a signal ends it early
        waited_ns += pause_ns;
        pause_ns = pause_ns * 2 < kLongestPollPauseNs ? pause_ns * 2 : kLongestPollPauseNs;
        if (waited_ns >= next_line_ns) {
            TBX_LOG(log::kError, function_,
                    "%s: waited %u s for shared mem semaphore, its holder is unknown\n", function_,
                    static_cast<unsigned>(waited_ns / 1'000'000'000));
            next_line_ns += kNsPerLogLine;
        }
    }
}

bool AccessTable::wait_semaphore_briefly(bool &got) noexcept {
    const timespec deadline = os::deadline_after(std::chrono::seconds(kUncertainSemaphoreSeconds));
    os::Wait result = os::try_semaphore(sem_);
    if (result == os::Wait::kNotTaken) {
        result = os::wait_semaphore(sem_, &deadline);
    }
    if (result == os::Wait::kFailed) {
        TBX_LOG(log::kError, function_, "%s: error waiting on shared mem semaphore %d\n", function_,
                errno);
        return false;
    }
    got = result == os::Wait::kTaken;
    return true;
}

} // namespace tbx::access_control
