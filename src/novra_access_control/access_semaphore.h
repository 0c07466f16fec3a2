// Opening the controller-wide semaphore "/novraAccessSharedMemSempahore":
// the first process creates it and gives it to the group "novra"; later
// processes open it, repairing its group and mode first where they may.
#pragma once

#include <semaphore.h>

namespace tbx::access_control {

// The opened semaphore, or null when it can neither be created and repaired
// nor opened. Logs as initializeSharedMem.
sem_t *open_access_semaphore() noexcept;

} // namespace tbx::access_control
