// Waiting on POSIX semaphores, with EINTR retried.
#include "semaphore_guard.h"

#include <cerrno>

namespace tbx {

bool wait_semaphore(sem_t *sem) noexcept {
    while (sem_wait(sem) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace tbx
