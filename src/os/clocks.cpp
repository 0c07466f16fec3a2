// Reading the monotonic clock through the system-call table.
#include "os/clocks.h"

#include "os/calls.h"

namespace tbx::os {

timespec deadline_after(time_t seconds) noexcept {
    timespec deadline{};
    (void)g_calls.clock_gettime(CLOCK_MONOTONIC, &deadline); // cannot fail for this clock
    deadline.tv_sec += seconds;
    return deadline;
}

} // namespace tbx::os
