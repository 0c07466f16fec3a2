// The diagnostic run when the access semaphore cannot be opened: who the
// process is and how the semaphore's file looks.
#pragma once

#include <cstdint>

namespace tbx::access_control {

// Logs the process's executable, its effective user and the listing of the
// semaphore's file; 0, or 1 when a step fails. This is printDebugInfo.
int32_t print_debug_info() noexcept;

} // namespace tbx::access_control
