// Every exported call runs with thread cancellation disabled: a cancellation
// point inside the library (a semaphore wait, a file open) would unwind
// through frames that may not unwind and end the whole process. A request to
// cancel that comes meanwhile stays pending and acts at the caller's next
// cancellation point after the call has returned.
#pragma once

#include <pthread.h>

namespace tbx::util {

class CancellationBlock {
  public:
    CancellationBlock() noexcept { (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before_); }
    ~CancellationBlock() {
        int ignored = 0;
        (void)pthread_setcancelstate(before_, &ignored);
    }
    CancellationBlock(const CancellationBlock &) = delete;
    CancellationBlock &operator=(const CancellationBlock &) = delete;

  private:
    int before_ = PTHREAD_CANCEL_ENABLE;
};

} // namespace tbx::util
