// The attached objects of attached_table.h.
#include "attached_table.h"

#include "tamblirox.h"

#include <gtest/gtest.h>
#include <semaphore.h>

namespace tbx::test {

// Every function here works on the library's globals for the shared table and its semaphore, so a
// call that attaches them, such as mounted(), has to come first.
int semaphore_value() {
    int value = -1;
    EXPECT_EQ(sem_getvalue(gAccessControlSharedMemSemaphore, &value), 0);
    return value;
}

access_control::HolderTail &holder_tail() {
    return access_control::tail_of(*gAccessControlSharedMem);
}

uint64_t recorded_holder() {
    return access_control::holder_of(access_control::holder_word(holder_tail()).load());
}

void record_holder(uint64_t identity) {
    access_control::holder_word(holder_tail()).store(identity);
    access_control::store_phase(holder_tail(), access_control::SemaphorePhase::kHeld);
}

HeldSemaphore::HeldSemaphore() {
    // sem_wait also returns when a signal interrupts it, so only a zero result means the semaphore
    // is held.
    while (sem_wait(gAccessControlSharedMemSemaphore) != 0) {
    }
}

HeldSemaphore::~HeldSemaphore() {
    sem_post(gAccessControlSharedMemSemaphore);
}

} // namespace tbx::test
