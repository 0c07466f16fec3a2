// Which process holds something, and whether it has ended: its liveness key
// (liveness_slots.h), which the kernel answers for in every pid namespace,
// together with its process id, which is only shown. A process id given to
// a new process, or the same id in another namespace, names another process.
#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace tbx::access_control {

// Process id in the low 32 bits, liveness key in the high 32 bits; 0 names
// no process.
using ProcessIdentity = std::uint64_t;

constexpr ProcessIdentity make_identity(std::uint32_t pid, std::uint32_t key) noexcept {
    return (static_cast<ProcessIdentity>(key) << 32) | pid;
}
constexpr std::uint32_t pid_of(ProcessIdentity identity) noexcept {
    return static_cast<std::uint32_t>(identity);
}
constexpr std::uint32_t key_of(ProcessIdentity identity) noexcept {
    return static_cast<std::uint32_t>(identity >> 32);
}

// Takes this process's liveness slot, once (again in a child made by fork),
// in the liveness file beside the semaphore, making that file for novra
// (group novra, mode 0660) when there is none. Called with the attachment's
// mutex held. A process that gets no slot has key 0: it holds the table with
// the semaphore alone, as processes of other code do.
void take_own_slot(std::optional<gid_t> novra) noexcept;
// Whether take_own_slot has yet to be tried in this process.
bool own_slot_untried() noexcept;

// The calling process: its id and its key (0 until take_own_slot got one).
ProcessIdentity current_process() noexcept;

// For a child made by fork: its parent's slot is not its own. Closes the
// child's copy of the parent's descriptor, which would otherwise keep the
// parent's slot held after the parent ended.
void forget_current_process() noexcept;

// True only when the kernel says so: nobody holds the slot the identity
// names, or another process has taken it since. An identity without a key,
// or one the kernel could not be asked about, is running; so is the calling
// process itself.
bool has_ended(ProcessIdentity identity) noexcept;

} // namespace tbx::access_control
