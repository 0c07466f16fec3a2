// Giving the table back: the change completed, the semaphore posted, the
// library's lock released; and a table in memory that needs neither.
#include "access_table.h"

#include "holder_lock.h"
#include "os/semaphores.h"

namespace tbx::access_control {

AccessTable::AccessTable(AccessControlSharedMem &table, HolderTail *tail, Liveness &liveness,
                         const char *function) noexcept
    : table_(&table), function_(function), sem_(nullptr), self_(0), tail_(tail),
      journal_(table_, tail_), given_(&liveness), usable_(true) {}

// A semaphore held has the value 0; one found above that was given back by
// someone else meanwhile (a process of other code that held it beside a
// holder taken to have died with it): posting again would let two in.
void AccessTable::post_unless_free() noexcept {
    int value = 0;
    if (os::semaphore_value(sem_, &value) == 0 && value > 0) {
        return;
    }
    (void)os::post_semaphore(sem_);
}

void AccessTable::release() noexcept {
    if (!holding_) {
        return;
    }
    holding_ = false;
    usable_ = false;
    if (tail_ == nullptr) {
        post_unless_free();
        return;
    }
    journal_.commit();
    store_phase(*tail_, SemaphorePhase::kPassing);
    post_unless_free();
    store_phase(*tail_, SemaphorePhase::kNotHeld);
    unlock_holder_word(*tail_);
}

} // namespace tbx::access_control
