// Waiting on POSIX semaphores. A wait retries when a signal interrupts it
// and reports any other failure, so no caller ever goes on as if it held a
// semaphore that it did not get.
#pragma once

#include <semaphore.h>

namespace tbx {

// Waits on sem, retrying EINTR. False when the wait failed otherwise.
[[nodiscard]] bool wait_semaphore(sem_t *sem) noexcept;

// Holds a semaphore for a scope; held() says whether the wait succeeded.
class SemaphoreGuard {
  public:
    explicit SemaphoreGuard(sem_t *sem) noexcept : sem_(wait_semaphore(sem) ? sem : nullptr) {}
    ~SemaphoreGuard() { release(); }
    SemaphoreGuard(const SemaphoreGuard &) = delete;
    SemaphoreGuard &operator=(const SemaphoreGuard &) = delete;

    [[nodiscard]] bool held() const noexcept { return sem_ != nullptr; }

    // Gives the semaphore back before the end of the scope.
    void release() noexcept {
        if (sem_ != nullptr) {
            sem_post(sem_);
            sem_ = nullptr;
        }
    }

  private:
    sem_t *sem_;
};

} // namespace tbx
