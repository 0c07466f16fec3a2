// What the system says about a process: its name, from /proc where it shows
// it, and whether it has ended, which only the kernel tells: through the
// liveness slot the library's records name it by (liveness_slots.h), the
// one answer the library itself acts on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tbx::inspect {

struct ProcessInfo {
    pid_t pid;
    bool ended;
    std::string name; // empty when unknown (and for a process that has ended)
};

// key: the liveness key the record names the process by. Without one (a
// lock file's holder, found through /proc/locks while it holds the lock)
// the process runs.
ProcessInfo describe_process(pid_t pid, std::optional<uint32_t> key = std::nullopt);

} // namespace tbx::inspect
