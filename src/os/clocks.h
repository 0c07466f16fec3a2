// Time as the library measures it: on CLOCK_MONOTONIC, which no change of
// the system's date moves.
#pragma once

#include <time.h>

namespace tbx::os {

// The moment seconds from now on the monotonic clock, for a timed wait.
[[nodiscard]] timespec deadline_after(time_t seconds) noexcept;

} // namespace tbx::os
