// The registry across fork: the thread that forks holds every registry lock
// over the fork, so the child finds them in a known state, and the child
// drops the loads that other threads were running, which end only in the
// parent.
#pragma once

namespace tbx::registry {

// Installs the fork handlers, once per process.
void install_fork_handlers() noexcept;

// Writes, once, the debug-log line of what the fork that made this process
// dropped, if it dropped anything.
void report_fork_drops() noexcept;

} // namespace tbx::registry
