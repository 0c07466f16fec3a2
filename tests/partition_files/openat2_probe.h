// Stands between the library and syscall(2) in this test program, so a test
// can run the library as on a kernel without openat2.
#pragma once

namespace tbx::test {

// While set, openat2 fails with ENOSYS.
void set_openat2_missing(bool missing);

} // namespace tbx::test
