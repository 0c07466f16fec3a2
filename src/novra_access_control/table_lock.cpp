// The timed wait on the access semaphore and the take-over from a holder
// that has ended.
#include "table_lock.h"

#include "grant_table.h"
#include "shared_table.h"
#include "util/debug_log.h"

#include <cerrno>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#define TBX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TBX_THREAD_SANITIZER 1
#endif
#endif
#ifdef TBX_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *address);
#endif

namespace tbx::access_control {

namespace {

constexpr time_t kWaitPeriodSeconds = 1;
constexpr unsigned kPeriodsPerLogLine = 60;

// ThreadSanitizer knows sem_post but not sem_clockwait: tell it what a
// completed wait means.
void note_acquired(sem_t *sem) noexcept {
#ifdef TBX_THREAD_SANITIZER
    __tsan_acquire(sem);
#else
    (void)sem;
#endif
}

} // namespace

AccessControlSharedMem *AttachedTable::table() noexcept {
    return attached_table();
}

TableLock::TableLock(sem_t *sem, const char *function, TableSource &source) noexcept
    : sem_(sem), function_(function), self_(current_process()) {
    wait(source);
}

void TableLock::wait(TableSource &source) noexcept {
    // Everything the record needs is at hand before the wait, so that as
    // little as possible lies between the wait and the record naming this
    // process: a process that dies there cannot be identified.
    AccessControlSharedMem *known = source.table();
    unsigned unknown_periods = 0;
    for (;;) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += kWaitPeriodSeconds;
        if (sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) == 0) {
            note_acquired(sem_);
            held_ = true;
            if (known != nullptr || (known = source.table()) != nullptr) {
                adopt(*known);
            }
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != ETIMEDOUT) {
            TBX_LOG(log::kError, function_, "%s: error waiting on shared mem semaphore %d\n",
                    function_, errno);
            return;
        }
        AccessControlSharedMem *table = source.table();
        HolderTail *tail = table != nullptr ? trusted_tail(*table) : nullptr;
        const ProcessIdentity holder = tail != nullptr ? load_holder(*tail) : 0;
        if (holder == 0) {
            if (++unknown_periods % kPeriodsPerLogLine == 0) {
                TBX_LOG(log::kError, function_,
                        "%s: waited %u s for shared mem semaphore, its holder is unknown\n",
                        function_, unknown_periods * static_cast<unsigned>(kWaitPeriodSeconds));
            }
            continue;
        }
        if (has_ended(holder) && take_over(*table, *tail, holder)) {
            return;
        }
    }
}

bool TableLock::take_over(AccessControlSharedMem &table, HolderTail &tail,
                          ProcessIdentity ended) noexcept {
    if (self_ == 0 || !replace_holder(tail, ended, self_)) {
        return false;
    }
    held_ = true;
    table_ = &table;
    tail_ = &tail;
    // Saved again before the repair, so that a waiter taking over from this
    // process in turn finds a complete copy to go back to.
    undo_unfinished_change(table, tail);
    begin_change(table, tail);
    GrantTable grants(table, tail.grants);
    grants.repair();
    grants.reconcile();
    TBX_LOG(log::kError, function_, "%s: took over shared mem semaphore from ended holder pid %u\n",
            function_, pid_of(ended));
    return true;
}

void TableLock::adopt(AccessControlSharedMem &table) noexcept {
    if (!held_) {
        return;
    }
    if (table_ != nullptr) {
        // The same segment, attached again at another address.
        table_ = &table;
        tail_ = tail_ != nullptr ? &tail_of(table) : nullptr;
        return;
    }
    table_ = &table;
    tail_ = claim_tail(table);
    if (tail_ != nullptr) {
        store_holder(*tail_, self_);
        begin_change(table, *tail_);
    }
}

void TableLock::release() noexcept {
    if (!held_) {
        return;
    }
    held_ = false;
    if (tail_ != nullptr) {
        end_change(*tail_);
        store_holder(*tail_, 0);
    }
    sem_post(sem_);
}

} // namespace tbx::access_control
