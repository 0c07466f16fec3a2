// The registry's process-wide state: whether initLinuxEfiLib has created the
// registry's semaphores. Code outside the registry tests this before it waits
// on one of them, so nothing ever waits on a semaphore that does not exist.
#pragma once

#include <cstdint>

namespace tbx::registry {

// True from the end of initLinuxEfiLib until a successful cleanupLinuxEfiLib
// begins destroying the semaphores.
bool registry_initialised() noexcept;

// Creates handleDatabaseLock, libDatabaseLock and handleSessionLock (value 1
// each) and then marks the registry initialised; nothing when it already is.
void start_registry() noexcept;

// The registry's part of a tear-down before its locks go: -2 when it is not
// initialised, -1 when the instance database still holds a record (or
// cannot be looked at), each changing nothing; otherwise 0 after every
// loaded library's CLEAN entry point ran.
int32_t prepare_registry_teardown() noexcept;

// Marks the registry not initialised and then destroys the three locks.
void destroy_registry_locks() noexcept;

// Calls every loaded library's CLEAN entry point in load order, taking no
// lock and changing nothing in the table.
void clean_every_library() noexcept;

} // namespace tbx::registry
