// Time as the library measures it: on CLOCK_MONOTONIC, which no change of
// the system's date moves.
#pragma once

#include <time.h>

#include <chrono>

namespace tbx::os {

// Now on the monotonic clock.
[[nodiscard]] timespec monotonic_now() noexcept;
// The moment delay from now on the monotonic clock, for a timed wait.
[[nodiscard]] timespec deadline_after(std::chrono::nanoseconds delay) noexcept;
// Sleeps for pause (less than a second) on the monotonic clock; a signal
// ends the sleep early.
void pause_for(std::chrono::nanoseconds pause) noexcept;
// Sleeps for the whole of period on the monotonic clock, signals or not.
void sleep_for(std::chrono::nanoseconds period) noexcept;

} // namespace tbx::os
