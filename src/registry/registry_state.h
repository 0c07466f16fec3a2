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

// Code outside the registry that keeps state under one of its locks (the
// storage session, under handleSessionLock) must settle that state before
// the lock is destroyed: it hands the registry a guard, which tear-down
// calls with destroy_registry_locks for it to run once that is safe.
using LockTeardownGuard = void (*)(void (*destroy)() noexcept) noexcept;
void guard_lock_teardown(LockTeardownGuard guard) noexcept;
// Destroys the three locks through the guard, or directly without one.
void tear_down_registry_locks() noexcept;

} // namespace tbx::registry
