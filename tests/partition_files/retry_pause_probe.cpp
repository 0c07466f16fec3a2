// This program's own clock_nanosleep, which the library's calls reach
// before the C library's (as the fault-injection helper's malloc does).
#include "retry_pause_probe.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<std::size_t> g_retry_pauses{0};
std::atomic<std::size_t> g_other_sleeps{0};
// Unlike the counters this is not atomic, so it must be set or cleared only while no other thread
// may be pausing.
std::function<void(std::size_t)> g_on_pause;

} // namespace

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                               timespec *remain) {
    // Only a relative pause of exactly 2 seconds on this clock is skipped; any other sleep really
    // happens.
    if (clock == CLOCK_MONOTONIC && flags == 0 && request != nullptr && request->tv_sec == 2 &&
        request->tv_nsec == 0) {
        const std::size_t pause = ++g_retry_pauses;
        if (g_on_pause) {
            g_on_pause(pause);
        }
        return 0;
    }
    ++g_other_sleeps;
    // The raw system call returns -1 and sets errno, whereas clock_nanosleep must return the error
    // number itself.
    return syscall(SYS_clock_nanosleep, clock, flags, request, remain) == 0 ? 0 : errno;
}

namespace tbx::test {

std::size_t retry_pauses() {
    return g_retry_pauses;
}
std::size_t other_sleeps() {
    return g_other_sleeps;
}
void reset_sleep_counts() {
    g_retry_pauses = 0;
    g_other_sleeps = 0;
    g_on_pause = nullptr;
}

void on_retry_pause(std::function<void(std::size_t)> action) {
    g_on_pause = std::move(action);
}

} // namespace tbx::test
