// The calling process: who it is, by the system-call table.
#pragma once

#include "os/calls.h"

namespace tbx::os {

inline pid_t getpid() noexcept {
    return g_calls.getpid();
}
inline uid_t geteuid() noexcept {
    return g_calls.geteuid();
}

} // namespace tbx::os
