// A readable picture of everything a call of the library may leave behind
// in this process and on the controller: the registry's tables, the storage
// session, the shared access table with its holder record and semaphore,
// the lock files, the files below the controller's paths and the open
// descriptors. Two pictures are equal when nothing observable changed.
#pragma once

#include <string>

namespace tbx::test {

// Where the sweeps keep files of their own (also part of the picture).
inline constexpr const char *kScratch = "/tmp/sweeps";

std::string system_state();

} // namespace tbx::test
