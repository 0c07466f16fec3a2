// Stands between the library and syscall(2) in a test program and notes
// the open flags of every openat2 the library asks the kernel for.
#pragma once

#include <cstdint>
#include <vector>

namespace tbx::test {

// The flags of each openat2 since the last clear, oldest first.
std::vector<uint64_t> openat2_flags_seen();
void clear_openat2_flags_seen();

} // namespace tbx::test
