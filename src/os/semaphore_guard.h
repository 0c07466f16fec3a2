// Holding a POSIX semaphore for a scope, taken by the one wait of
// os/semaphores.h: held() says whether the wait succeeded.
#pragma once

#include "os/semaphores.h"

namespace tbx::os {

class SemaphoreGuard {
  public:
    explicit SemaphoreGuard(sem_t *sem) noexcept
        : sem_(wait_semaphore(sem) == Wait::kTaken ? sem : nullptr) {}
    ~SemaphoreGuard() { release(); }
    SemaphoreGuard(const SemaphoreGuard &) = delete;
    SemaphoreGuard &operator=(const SemaphoreGuard &) = delete;

    [[nodiscard]] bool held() const noexcept { return sem_ != nullptr; }

    // Gives the semaphore back before the end of the scope.
    void release() noexcept {
        if (sem_ != nullptr) {
            (void)post_semaphore(sem_);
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

} // namespace tbx::os
