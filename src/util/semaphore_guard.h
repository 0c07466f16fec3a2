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

// A SemaphoreGuard that also keeps a flag of the holding thread's (a
// thread_local of the caller's) saying whether this thread holds it.
class MarkedSemaphoreGuard {
  public:
    MarkedSemaphoreGuard(sem_t *sem, bool &held_by_this_thread) noexcept
        : guard_(sem), mark_(held_by_this_thread) {
        mark_ = guard_.held();
    }
    ~MarkedSemaphoreGuard() { release(); }
    MarkedSemaphoreGuard(const MarkedSemaphoreGuard &) = delete;
    MarkedSemaphoreGuard &operator=(const MarkedSemaphoreGuard &) = delete;

    [[nodiscard]] bool held() const noexcept { return guard_.held(); }
    void release() noexcept {
        if (guard_.held()) {
            mark_ = false;
            guard_.release();
        }
    }

  private:
    SemaphoreGuard guard_;
    bool &mark_;
};

} // namespace tbx
