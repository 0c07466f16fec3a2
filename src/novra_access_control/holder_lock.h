// The library's lock in the holder record: one word that names the process
// holding it, taken with a single compare-and-swap, so that whoever holds it
// is always on record. Waiters sleep on the word; after each period of
// waiting they ask the kernel whether the holder still runs, and when it has
// ended exactly one of them takes its place with another compare-and-swap.
#pragma once

#include "holder_record.h"
#include "process_identity.h"

namespace tbx::access_control {

// Takes the lock for self (the calling process), waiting for as long as the
// holder runs; function names the step in log lines. Returns the process
// whose place it took because it had ended, or 0 when the lock was free.
ProcessIdentity lock_holder_word(HolderTail &tail, ProcessIdentity self,
                                 const char *function) noexcept;

// Gives the lock back and wakes one sleeping waiter.
void unlock_holder_word(HolderTail &tail) noexcept;

} // namespace tbx::access_control
