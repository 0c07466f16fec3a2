// The access control's shared objects as a process of other code sees them
// from the shared layout, without calling the library (whose calls could
// wait on a semaphore that is held for good): the segment's bytes, the
// table's entries in use, the named semaphore, the holder on record and the
// lock files.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tbx::test {

inline constexpr const char *kSemaphoreFile = "/dev/shm/sem.novraAccessSharedMemSempahore";
inline constexpr const char *kSemaphoreName = "/novraAccessSharedMemSempahore";

// The key of the shared segment and a copy of its 8192 bytes (the segment
// must exist).
key_t segment_key();
std::vector<unsigned char> segment_bytes();

// The entries in use as "label/type/count ...", "" when none; "no table"
// when the segment does not exist.
std::string table_entries();
// The named semaphore's value, -1 when it does not exist.
int named_semaphore_value();
// The holder word on record in the segment, as stored (0: nobody; 0 too
// when there is no segment).
uint64_t holder_word_on_record();

// Removes the semaphore, the segment and the lock files, so that the next
// process starts as on a freshly started controller.
void remove_access_objects();

} // namespace tbx::test
