// Time as the library measures it: on CLOCK_MONOTONIC, which no change of
// the system's date moves.
#pragma once

#include <time.h>

#include <chrono>

namespace tbx::os {

// The moment delay from now on the monotonic clock, for a timed wait.
[[nodiscard]] timespec deadline_after(std::chrono::nanoseconds delay) noexcept;

} // namespace tbx::os
