// One copy of the shared access table's System V segment, taken under the
// table's named semaphore when that can be had within a timeout. Nothing is
// ever created: the segment is attached read-only when it exists, the
// semaphore opened only when it exists and its file is one (as the library
// checks it), and it is held for the copy alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tbx::inspect {

inline constexpr const char *kTableKeyPath = "/usr/lib/libtamblirox.so.1";
inline constexpr int kTableProjectId = 100;
inline constexpr std::size_t kSegmentSize = 8192;
inline constexpr const char *kSemaphoreName = "/novraAccessSharedMemSempahore";
inline constexpr const char *kSemaphoreFile = "/dev/shm/sem.novraAccessSharedMemSempahore";

struct SegmentCopy {
    enum class State { kAbsent, kUnreadable, kCopied };
    State state = State::kAbsent;
    std::string error; // kUnreadable: why
    key_t key = -1;    // the System V key the segment was looked up under
    // Why ftok gave no key, if it did not: the key is then -1, as the
    // library's own processes use it.
    std::string key_error;
    // kCopied: the segment's bytes, at most 8192, at least the whole table.
    std::vector<unsigned char> bytes;
};

struct SemaphoreState {
    enum class State {
        kAbsent,       // there is no such semaphore
        kUnopenable,   // it exists but cannot be opened (error says why)
        kNotSemaphore, // its file is not a regular file of a semaphore's size (error says
                       // what it is): never used
        kFree,         // taken at once for the copy
        kWaited,       // held, given back within the timeout, then taken for the copy
        kHeld,         // held for the whole timeout: the copy was made without it
        kFailed,       // waiting failed (error says why): the copy was made without it
    };
    State state = State::kAbsent;
    std::string error;
    std::chrono::milliseconds waited{0}; // kWaited, kHeld: how long
};

struct GrantsSnapshot {
    SegmentCopy segment;
    SemaphoreState semaphore;
};

GrantsSnapshot take_grants_snapshot(std::chrono::milliseconds timeout);

} // namespace tbx::inspect
