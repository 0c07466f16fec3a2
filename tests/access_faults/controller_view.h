// The access control's objects as an onlooker sees them, without calling
// the library (whose calls could wait on a semaphore that is held for
// good): the table's entries in use, the semaphore's value, the holder on
// record and the lock files.
#pragma once

#include <cstdint>
#include <string>

namespace tbx::test {

// The entries in use as "label/type/count ...", "" when none; "no table"
// when the segment does not exist.
std::string table_entries();
// The named semaphore's value, -1 when it does not exist.
int semaphore_value();
// The process on record as the semaphore's holder (0: nobody).
uint64_t recorded_holder();

// Removes the semaphore, the segment and the lock files, so that the next
// process starts as on a freshly started controller.
void remove_access_objects();

} // namespace tbx::test
