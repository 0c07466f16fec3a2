// Stands between the library and clock_nanosleep in this test program: the
// root requests' 2-second pauses on the monotonic clock return at once and
// are counted, so tests see every retry without waiting for it.
#pragma once

#include <cstddef>
#include <functional>

namespace tbx::test {

// Retry pauses skipped since the last reset, and other sleeps seen.
std::size_t retry_pauses();
std::size_t other_sleeps();
void reset_sleep_counts();
// Runs action(n) during the nth retry pause from now on (until the next
// reset), as if another party acted while the library waited.
void on_retry_pause(std::function<void(std::size_t)> action);

} // namespace tbx::test
