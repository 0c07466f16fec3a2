// The access control's objects as this process has attached them through
// the library: the semaphore, the holder record of the table, and the
// semaphore taken directly, as a process of other code would.
#pragma once

#include "novra_access_control/holder_record.h"

#include <cstdint>

namespace tbx::test {

int semaphore_value(); // of the attached semaphore

// The holder record of the attached table; the process that holds the
// library's lock (0: nobody); and a holder put on record as if it held the
// lock and the semaphore (the caller holds the semaphore).
access_control::HolderTail &holder_tail();
uint64_t recorded_holder();
void record_holder(uint64_t identity);

// Takes the attached semaphore directly, as a process of other code would.
class HeldSemaphore {
  public:
    HeldSemaphore();
    ~HeldSemaphore();
    HeldSemaphore(const HeldSemaphore &) = delete;
    HeldSemaphore &operator=(const HeldSemaphore &) = delete;
};

} // namespace tbx::test
