// The registry's process-wide state: whether initLinuxEfiLib has created the
// registry's semaphores. Code outside the registry tests this before it waits
// on one of them, so nothing ever waits on a semaphore that does not exist.
#pragma once

namespace tbx::registry {

// True from the end of initLinuxEfiLib until a successful cleanupLinuxEfiLib
// begins destroying the semaphores.
bool registry_initialised() noexcept;

// Creates handleDatabaseLock, libDatabaseLock and handleSessionLock (value 1
// each) and then marks the registry initialised.
void create_registry_locks() noexcept;
// Marks the registry not initialised and then destroys the three locks.
void destroy_registry_locks() noexcept;

} // namespace tbx::registry
