// Reading the monotonic clock through the system-call table.
#include "os/clocks.h"

#include "os/calls.h"

#include <cerrno>

namespace tbx::os {

// Turns durations into timespec values for the monotonic clock and sleeps on it, with all calls
// going through g_calls. Deadlines are absolute and start from the reading made here, while the
// two sleeps pass relative periods.
timespec monotonic_now() noexcept {
    timespec now{};
    (void)g_calls.clock_gettime(CLOCK_MONOTONIC, &now); // cannot fail for this clock
    return now;
}

timespec deadline_after(std::chrono::nanoseconds delay) noexcept {
    constexpr long long kNsPerSecond = 1'000'000'000;
    timespec deadline = monotonic_now();
    // Seconds and nanoseconds are added apart, then tv_nsec is brought back into 0 to 999,999,999.
    // From 700,000,000 ns, a delay of 1.5 s gives 1,200,000,000, so carry is 1, tv_sec grows by 2
    // and tv_nsec is 200,000,000. A negative delay can make ns negative, and carry -1 then borrows
    // a second.
    const long long ns = static_cast<long long>(deadline.tv_nsec) + delay.count() % kNsPerSecond;
    const long long carry = ns >= kNsPerSecond ? 1 : ns < 0 ? -1 : 0;
    deadline.tv_sec += static_cast<time_t>(delay.count() / kNsPerSecond + carry);
    deadline.tv_nsec = static_cast<long>(ns - carry * kNsPerSecond);
    return deadline;
}

void pause_for(std::chrono::nanoseconds pause) noexcept {
    // The seconds are fixed at 0, so a pause of a second or more is an invalid request and returns
    // without sleeping.
    const timespec request{0, static_cast<long>(pause.count())};
    (void)g_calls.clock_nanosleep(CLOCK_MONOTONIC, 0, &request, nullptr);
}

void sleep_for(std::chrono::nanoseconds period) noexcept {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(period);
    timespec left{static_cast<time_t>(seconds.count()),
                  static_cast<long>((period - seconds).count())};
    // The call returns its error instead of setting errno. After a signal, left holds the
    // remaining time and becomes the next request; any other result ends the loop.
    while (g_calls.clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

} // namespace tbx::os
