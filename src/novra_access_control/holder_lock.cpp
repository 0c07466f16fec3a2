// The holder word as a lock. Uncontended, taking and giving it back are one
// atomic operation each, without a system call. A waiter first looks at the
// word at growing intervals (about 4000 pauses in all), so that a holder
// that comes back soon takes it again with the table still in its cache;
// then it sets the waiters flag and sleeps on the word's process-id half (a
// futex shared between processes) for a period that grows from 10 ms to 1 s;
// the holder wakes one sleeper when it gives the lock back with the flag set.
#include "holder_lock.h"

#include "os/clocks.h"
#include "os/futex.h"
#include "recovery_policy.h"
#include "util/debug_log.h"

#include <bit>
#include <ctime>

namespace tbx::access_control {

namespace {

constexpr unsigned kFirstPause = 32;
constexpr unsigned kLongestPause = 2048;
constexpr long kFirstPeriodNs = 10'000'000;
constexpr long kLongestPeriodNs = 1'000'000'000;
constexpr time_t kSecondsPerLogLine = 60;

// The half of the holder word that holds the process id and the waiters flag.
std::uint32_t *futex_word(HolderTail &tail) noexcept {
    return reinterpret_cast<std::uint32_t *>(&tail.holder) +
           (std::endian::native == std::endian::little ? 0 : 1);
}

constexpr std::uint32_t low_half(std::uint64_t word) noexcept {
    return static_cast<std::uint32_t>(word);
}

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Sleeps while the word's process-id half is expected, at most period_ns;
// false when the period ended or a signal came (nothing woke it).
bool sleep_on(HolderTail &tail, std::uint32_t expected, long period_ns) noexcept {
    const timespec period{0, period_ns % 1'000'000'000};
    const timespec whole{1, 0};
    return os::futex_wait(futex_word(tail), expected, period_ns >= 1'000'000'000 ? whole : period);
}

time_t now_seconds() noexcept {
    return os::monotonic_now().tv_sec;
}

ProcessIdentity lock_contended(HolderTail &tail, ProcessIdentity self,
                               const char *function) noexcept {
    auto word = holder_word(tail);
    for (unsigned pause = kFirstPause; pause <= kLongestPause; pause *= 2) {
        for (unsigned i = 0; i < pause; ++i) {
            relax();
        }
        std::uint64_t seen = word.load(std::memory_order_relaxed);
        if (seen == 0 && word.compare_exchange_weak(seen, self, std::memory_order_acquire,
                                                    std::memory_order_relaxed)) {
            return 0;
        }
    }
    long period_ns = kFirstPeriodNs;
    const time_t started = now_seconds();
    time_t next_line = started + kSecondsPerLogLine;
    for (;;) {
        std::uint64_t seen = word.load(std::memory_order_relaxed);
        // Taken from here on with the flag set: others may be asleep.
        if (seen == 0) {
            if (word.compare_exchange_strong(seen, self | kWaitersFlag, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return 0;
            }
            continue;
        }
        if ((low_half(seen) & kWaitersFlag) == 0) {
            if (!word.compare_exchange_strong(seen, seen | kWaitersFlag,
                                              std::memory_order_relaxed)) {
                continue;
            }
            seen |= kWaitersFlag;
        }
        if (sleep_on(tail, low_half(seen), period_ns)) {
            continue;
        }
        const ProcessIdentity holder = holder_of(seen);
        KernelLiveness asked_now;
        if (may_take_over(holder, self, asked_now)) {
            if (word.compare_exchange_strong(seen, self | kWaitersFlag, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return holder;
            }
            continue;
        }
        period_ns = period_ns * 2 < kLongestPeriodNs ? period_ns * 2 : kLongestPeriodNs;
        if (const time_t now = now_seconds(); now >= next_line) {
            TBX_LOG(log::kError, function,
                    "%s: waited %u s for shared mem semaphore, pid %u holds it\n", function,
                    static_cast<unsigned>(now - started), pid_of(holder));
            next_line = now + kSecondsPerLogLine;
        }
    }
}

} // namespace

ProcessIdentity lock_holder_word(HolderTail &tail, ProcessIdentity self,
                                 const char *function) noexcept {
    std::uint64_t free_word = 0;
    if (holder_word(tail).compare_exchange_strong(free_word, self, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
        return 0;
    }
    return lock_contended(tail, self, function);
}

void unlock_holder_word(HolderTail &tail) noexcept {
    const std::uint64_t held = holder_word(tail).exchange(0, std::memory_order_release);
    if ((low_half(held) & kWaitersFlag) != 0) {
        os::futex_wake(futex_word(tail), 1);
    }
}

} // namespace tbx::access_control
