// System V shared memory, by the system-call table.
#pragma once

#include "os/calls.h"

namespace tbx::os {

inline key_t ftok(const char *path, int project) noexcept {
    return g_calls.ftok(path, project);
}
inline int shmget(key_t key, std::size_t size, int flags) noexcept {
    return g_calls.shmget(key, size, flags);
}
inline void *shmat(int id, const void *address, int flags) noexcept {
    return g_calls.shmat(id, address, flags);
}
inline int shmdt(const void *address) noexcept {
    return g_calls.shmdt(address);
}
inline int shmctl(int id, int command, shmid_ds *settings) noexcept {
    return g_calls.shmctl(id, command, settings);
}

} // namespace tbx::os
