// Attaching, taking and giving back the table: the library's lock, the
// phase word that says where its holder is with the semaphore, the semaphore
// itself, and taking the place of a holder that ended.
#include "access_table.h"

#include "holder_lock.h"
#include "shared_table.h"
#include "util/debug_log.h"

#include <cerrno>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#define TBX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TBX_THREAD_SANITIZER 1
#endif
#endif
#ifdef TBX_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *address);
#endif

namespace tbx::access_control {

namespace {

constexpr time_t kWaitPeriodSeconds = 1;
constexpr unsigned kPeriodsPerLogLine = 60;
constexpr long kFirstPollPauseNs = 100'000;
constexpr long kLongestPollPauseNs = 50'000'000;
constexpr long long kNsPerLogLine = 60'000'000'000LL;

// ThreadSanitizer knows sem_post but not sem_clockwait: tell it what a
// completed wait means.
void note_acquired(sem_t *sem) noexcept {
#ifdef TBX_THREAD_SANITIZER
    __tsan_acquire(sem);
#else
    (void)sem;
#endif
}

timespec deadline_after(time_t seconds) noexcept {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    return deadline;
}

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
    if (sem_trywait(sem_) == 0) {
        return true;
    }
    unsigned periods = 0;
    while (errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT) {
        if (errno == ETIMEDOUT && ++periods % kPeriodsPerLogLine == 0) {
            TBX_LOG(log::kError, function_,
                    "%s: waited %u s for shared mem semaphore, its holder is unknown\n", function_,
                    periods * static_cast<unsigned>(kWaitPeriodSeconds));
        }
        const timespec deadline = deadline_after(kWaitPeriodSeconds);
        if (sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) == 0) {
            note_acquired(sem_);
            return true;
        }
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
        const int result = sem_trywait(sem_);
        const int error = errno;
        store_phase(*tail_, result == 0 ? SemaphorePhase::kHeld : SemaphorePhase::kNotHeld);
        if (result == 0) {
            note_acquired(sem_);
            return true;
        }
        if (error != EAGAIN && error != EINTR) {
            TBX_LOG(log::kError, function_, "%s: error waiting on shared mem semaphore %d\n",
                    function_, error);
            return false;
        }
        const timespec pause{0, pause_ns};
        (void)clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr); // a signal ends it early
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
    const timespec deadline = deadline_after(kUncertainSemaphoreSeconds);
    int result = sem_trywait(sem_);
    while (result != 0 && (errno == EAGAIN || errno == EINTR)) {
        result = sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline);
    }
    if (result == 0) {
        note_acquired(sem_);
    } else if (errno != ETIMEDOUT) {
        TBX_LOG(log::kError, function_, "%s: error waiting on shared mem semaphore %d\n", function_,
                errno);
        return false;
    }
    got = result == 0;
    return true;
}

} // namespace tbx::access_control
