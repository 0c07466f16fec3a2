// A reusable meeting point for a fixed number of threads: each call to
// arrive_and_wait() returns once that many have arrived in the same round.
// The standard library's <barrier> and <latch> came with GCC 11.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tbx::test {

class ThreadBarrier {
  public:
    explicit ThreadBarrier(std::size_t threads) : threads_(threads) {}

    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::size_t round = round_;
        if (++arrived_ == threads_) {
            arrived_ = 0;
            ++round_;
            all_arrived_.notify_all();
            return;
        }
        all_arrived_.wait(lock, [&] { return round_ != round; });
    }

  private:
    const std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    std::size_t arrived_ = 0;
    std::size_t round_ = 0;
};

} // namespace tbx::test
