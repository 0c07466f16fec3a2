// Which process holds something: its process id together with its start
// time, so that a process id the kernel has handed to a new process is not
// taken for the process that held it. Read from /proc.
#pragma once

#include <cstdint>

namespace tbx::access_control {

// Process id in the low 32 bits, start time (clock ticks after boot, low 32
// bits) in the high 32 bits; 0 names no process.
using ProcessIdentity = std::uint64_t;

constexpr ProcessIdentity make_identity(std::uint32_t pid, std::uint32_t start_time) noexcept {
    return (static_cast<ProcessIdentity>(start_time) << 32) | pid;
}
constexpr std::uint32_t pid_of(ProcessIdentity identity) noexcept {
    return static_cast<std::uint32_t>(identity);
}
constexpr std::uint32_t start_time_of(ProcessIdentity identity) noexcept {
    return static_cast<std::uint32_t>(identity >> 32);
}

// The calling process; 0 when /proc cannot tell.
ProcessIdentity current_process() noexcept;

// True only when the process is known to have ended: it is gone, its id now
// belongs to a process that started at another time, or it is a zombie
// (whose file locks the kernel has already dropped). A process that /proc
// cannot describe counts as running.
bool has_ended(ProcessIdentity identity) noexcept;

} // namespace tbx::access_control
