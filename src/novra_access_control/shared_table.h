// The one-time attachment of a process to the access table that all
// processes share: the named semaphore that serialises every use of it and
// the System V segment that holds it.
#pragma once

#include "tamblirox.h"

#include <cstdint>

namespace tbx::access_control {

inline constexpr const char *kSemaphoreName = "/novraAccessSharedMemSempahore";
inline constexpr const char *kSemaphoreFile = "/dev/shm/sem.novraAccessSharedMemSempahore";

// 0 when this process holds the opened semaphore and the attached table,
// which then stay for the rest of its life; 1 otherwise. Safe from any
// thread, any number of times.
int32_t initializeSharedMem() noexcept;

// The attached table, read without the semaphore (it only ever changes from
// null to its final value); null before the attachment.
AccessControlSharedMem *attached_table() noexcept;

} // namespace tbx::access_control
