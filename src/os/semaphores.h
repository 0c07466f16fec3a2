// The library's one way of waiting on a POSIX semaphore. A signal never
// ends a wait: it goes on until the semaphore is taken, the caller's
// deadline passes or the wait fails otherwise, so no caller ever goes on as
// if it held a semaphore that it did not get.
#pragma once

#include "os/calls.h"

namespace tbx::os {

enum class Wait {
    kTaken,
    kNotTaken, // the deadline passed, or (try_semaphore) another holds it
    kFailed,   // errno tells why
};

// Takes sem, waiting for as long as it takes (deadline null) or until
// deadline on CLOCK_MONOTONIC (see deadline_after in os/clocks.h).
[[nodiscard]] Wait wait_semaphore(sem_t *sem, const timespec *deadline = nullptr) noexcept;
// Takes sem only if no one holds it now.
[[nodiscard]] Wait try_semaphore(sem_t *sem) noexcept;

inline int post_semaphore(sem_t *sem) noexcept {
    return g_calls.sem_post(sem);
}
inline int init_semaphore(sem_t *sem, unsigned value) noexcept {
    return g_calls.sem_init(sem, 0, value);
}
inline int destroy_semaphore(sem_t *sem) noexcept {
    return g_calls.sem_destroy(sem);
}
inline int semaphore_value(sem_t *sem, int *value) noexcept {
    return g_calls.sem_getvalue(sem, value);
}

// Named semaphores, shared between processes.
inline sem_t *open_named_semaphore(const char *name, int flags, mode_t mode = 0,
                                   unsigned value = 0) noexcept {
    return g_calls.sem_open(name, flags, mode, value);
}
inline int close_named_semaphore(sem_t *sem) noexcept {
    return g_calls.sem_close(sem);
}
inline int unlink_named_semaphore(const char *name) noexcept {
    return g_calls.sem_unlink(name);
}

} // namespace tbx::os
