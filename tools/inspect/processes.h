// What the system says about a process named by its id: its name and
// whether it has ended (gone, a zombie whose locks are already dropped, or,
// when the start time it had is known, replaced by a new process that was
// given the same id).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tbx::inspect {

struct ProcessInfo {
    pid_t pid;
    bool ended;
    std::string name; // empty when unknown (and for an id now used by another process)
};

// start_time: the low 32 bits of the process's start time in clock ticks
// after boot (field 22 of /proc/PID/stat), where known.
ProcessInfo describe_process(pid_t pid, std::optional<uint32_t> start_time = std::nullopt);

} // namespace tbx::inspect
