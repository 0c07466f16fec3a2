// Reading the monotonic clock through the system-call table.
#include "os/clocks.h"

#include "os/calls.h"

namespace tbx::os {

timespec deadline_after(std::chrono::nanoseconds delay) noexcept {
    constexpr long long kNsPerSecond = 1'000'000'000;
    timespec deadline{};
    (void)g_calls.clock_gettime(CLOCK_MONOTONIC, &deadline); // cannot fail for this clock
    const long long ns = static_cast<long long>(deadline.tv_nsec) + delay.count() % kNsPerSecond;
    const long long carry = ns >= kNsPerSecond ? 1 : ns < 0 ? -1 : 0;
    deadline.tv_sec += static_cast<time_t>(delay.count() / kNsPerSecond + carry);
    deadline.tv_nsec = static_cast<long>(ns - carry * kNsPerSecond);
    return deadline;
}

} // namespace tbx::os
