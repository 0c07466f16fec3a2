// The registry across fork: the thread that forks holds every registry lock
// over the fork, so the child finds them in a known state, and the child
// drops the loads that other threads were running, which end only in the
// parent.
#pragma once

namespace tbx::registry {

// Installs the fork handlers, once per process.
void install_fork_handlers() noexcept;

} // namespace tbx::registry
