// Holding the access semaphore "/novraAccessSharedMemSempahore". Waits run
// in periods of one second; after each period the waiter reads the holder
// record, and when the holder has ended it takes the semaphore over (one
// compare-and-swap of the record, so exactly one waiter does and the
// semaphore's count never exceeds 1), undoes the change the dead holder left
// unfinished, repairs the table and logs whom it replaced. A holder that the
// record does not name is waited for, with a log line per minute.
#pragma once

#include "holder_record.h"
#include "process_identity.h"
#include "tamblirox.h"

#include <semaphore.h>

namespace tbx::access_control {

// Where a waiter finds the table whose holder record it reads.
class TableSource {
  public:
    virtual AccessControlSharedMem *table() noexcept = 0;

  protected:
    ~TableSource() = default;
};

// The table this process has attached.
class AttachedTable final : public TableSource {
  public:
    AccessControlSharedMem *table() noexcept override;
};

class TableLock {
  public:
    // Waits for the semaphore; function is the step named in log lines.
    TableLock(sem_t *sem, const char *function, TableSource &source) noexcept;
    ~TableLock() { release(); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    // False when the wait failed; the semaphore is then not held.
    [[nodiscard]] bool held() const noexcept { return held_; }

    // Names the table while the semaphore is held, for a holder that learns
    // it only after its wait (the attachment step).
    void adopt(AccessControlSharedMem &table) noexcept;

    // The per-entry grant counts of the holder record; null when the table's
    // tail is not ours.
    [[nodiscard]] EntryGrants *grants() const noexcept {
        return tail_ != nullptr ? tail_->grants : nullptr;
    }

    // The calling process as the record names it, found once per lock.
    [[nodiscard]] ProcessIdentity self() const noexcept { return self_; }

    // Clears the holder record and posts the semaphore, once.
    void release() noexcept;

  private:
    void wait(TableSource &source) noexcept;
    bool take_over(AccessControlSharedMem &table, HolderTail &tail, ProcessIdentity ended) noexcept;

    sem_t *sem_;
    const char *function_;
    ProcessIdentity self_;
    AccessControlSharedMem *table_ = nullptr;
    HolderTail *tail_ = nullptr;
    bool held_ = false;
};

} // namespace tbx::access_control
