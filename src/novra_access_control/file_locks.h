// The lock files that back read-write grants: "/mmc1/<label>.img.lck", held
// with an exclusive flock for as long as the grant lasts, and this process's
// list of the ones it holds. A released lock file's descriptor stays open,
// unlocked, for the next grant of its label. Every call but the two forget
// calls comes with the access semaphore held, which also serialises the
// process's threads.
#pragma once

#include <cstdint>

namespace tbx::access_control {

struct FileLockEntry {
    int32_t fd; // open, locked lock file; -1 when the slot is free
    char partitionLabel[8];
};

inline constexpr int kFileLockSlots = 10;

extern FileLockEntry fileLockList[kFileLockSlots];

// Locks the lock file of label (a lowered label in an 8-byte buffer) without
// waiting and records it: 0, or -1 with nothing held, recorded or open. A
// lock path that is no regular file (a FIFO, a device) fails at once. The
// descriptor kept from the label's last release is locked again while it is
// still the library's and the lock path still names its file; otherwise the
// path is opened anew.
int32_t getFileLock(const char *label) noexcept;

// Unlocks the lock file recorded for label (first 7 characters, any letter
// case) and keeps its descriptor for the next grant (see getFileLock): 0, or
// -1 when no slot matches or it holds no descriptor.
int32_t releaseLock(const char *label) noexcept;

// Whether a slot in use holds the lock file of label (as releaseLock
// matches: the whole label, any letter case). A read-only grant is refused
// to the process that holds it; a label that only begins like a held one is
// another partition.
bool holds_lock_file(const char *label) noexcept;

enum class LockFileState { kFree, kHeld, kUnknown };

// Whether anyone holds the lock file of lowered, found out without waiting
// on a descriptor of its own that is closed again at once. A lock file that
// does not exist is free; one that cannot be opened, or is no regular
// file, is unknown.
LockFileState probe_lock_file(const char *lowered) noexcept;

// For a child made by fork: the lock files in the list, and the kept ones,
// are its parent's. Their descriptors are closed (the parent's locks stay,
// since they belong to the open files the parent still has) and the list
// emptied, so that the child can neither give back nor keep alive a lock it
// did not take, nor share the lock its parent takes later through a kept
// descriptor.
void forget_inherited_lock_files() noexcept;

// Closes the descriptors kept from releases, for the library's tear-down.
void forget_kept_lock_files() noexcept;

} // namespace tbx::access_control
