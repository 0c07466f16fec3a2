// Holding the access table: the library's lock in the holder record first,
// then the access semaphore "/novraAccessSharedMemSempahore", which
// processes of other code take as well. Whoever holds the library's lock is
// on record from the instant it has it, so a holder that dies at any point
// is replaced by exactly one waiter; that waiter learns from the record
// whether the dead holder had the semaphore, takes its place, undoes the
// change it left unfinished and logs whom it replaced. A table whose tail is
// not ours is held with the semaphore alone.
#pragma once

#include "holder_record.h"
#include "journal.h"
#include "process_identity.h"
#include "tamblirox.h"

#include <semaphore.h>

namespace tbx::access_control {

class TableLock {
  public:
    // Waits for the table; function is the step named in log lines.
    TableLock(sem_t *sem, const char *function, AccessControlSharedMem &table) noexcept;
    ~TableLock() { release(); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    // False when a wait failed; nothing is then held.
    [[nodiscard]] bool held() const noexcept { return held_; }

    // The holder record; null when the table's tail is not ours.
    [[nodiscard]] HolderTail *tail() const noexcept { return tail_; }
    [[nodiscard]] Journal &journal() noexcept { return journal_; }

    // The calling process as the record names it.
    [[nodiscard]] ProcessIdentity self() const noexcept { return self_; }

    // Completes the change, posts the semaphore and gives the library's
    // lock back, once.
    void release() noexcept;

  private:
    bool wait_semaphore() noexcept;
    bool poll_semaphore() noexcept;
    void post_unless_free() noexcept;
    bool wait_semaphore_briefly(bool &got) noexcept;
    bool take_place_of(ProcessIdentity ended) noexcept;

    sem_t *sem_;
    const char *function_;
    ProcessIdentity self_;
    HolderTail *tail_;
    Journal journal_;
    bool held_ = false;
};

} // namespace tbx::access_control
