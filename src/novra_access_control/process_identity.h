// Which process holds something: its process id together with its start
// time, so that a process id the kernel has handed to a new process is not
// taken for the process that held it; and whether such a process has ended,
// as the kernel tells.
#pragma once

#include <cstdint>

namespace tbx::access_control {

// Process id in the low 32 bits, start time (clock ticks after boot, low 32
// bits; 0 when /proc could not tell it) in the high 32 bits; 0 names no
// process.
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

// The calling process, found once per process.
ProcessIdentity current_process() noexcept;

// Makes current_process find the process anew: for a child made by fork.
void forget_current_process() noexcept;

// True only when the kernel says the process has ended: kill(pid, 0) finds
// no such process, or /proc shows its id with another start time (a new
// process was given the id) or as a zombie (whose file locks the kernel has
// already dropped). A process that exists but that /proc hides, or that may
// not be signalled, is running.
bool has_ended(ProcessIdentity identity) noexcept;

} // namespace tbx::access_control
