// Semaphore waits with EINTR retried and deadlines on the monotonic clock.
#include "os/semaphores.h"

#include <cerrno>

#if defined(__SANITIZE_THREAD__)
#define TBX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TBX_THREAD_SANITIZER 1
#endif
#endif
#ifdef TBX_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *address);
#endif

namespace tbx::os {
namespace {

// ThreadSanitizer knows sem_post and sem_wait but not sem_clockwait: tell it
// what a completed wait means.
void note_taken(sem_t *sem) noexcept {
#ifdef TBX_THREAD_SANITIZER
    __tsan_acquire(sem);
#else
    (void)sem;
#endif
}

Wait failed_unless(int timed_out_error) noexcept {
    return errno == timed_out_error ? Wait::kNotTaken : Wait::kFailed;
}

} // namespace

Wait wait_semaphore(sem_t *sem, const timespec *deadline) noexcept {
    if (deadline == nullptr) {
        while (g_calls.sem_wait(sem) != 0) {
            if (errno != EINTR) {
                return Wait::kFailed;
            }
        }
        return Wait::kTaken;
    }
    while (g_calls.sem_clockwait(sem, CLOCK_MONOTONIC, deadline) != 0) {
        if (errno != EINTR) {
            return failed_unless(ETIMEDOUT);
        }
    }
    note_taken(sem);
    return Wait::kTaken;
}

Wait try_semaphore(sem_t *sem) noexcept {
    while (g_calls.sem_trywait(sem) != 0) {
        if (errno != EINTR) {
            return failed_unless(EAGAIN);
        }
    }
    return Wait::kTaken;
}

} // namespace tbx::os
