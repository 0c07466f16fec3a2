// Which of the library's two ways of resolving paths beneath a partition's
// root a run of the partition tests takes. The suite runs twice: once as
// the kernel offers (openat2 where it has it), once with the environment
// variable TBX_TEST_WITHOUT_OPENAT2 set, when a seccomp filter installed
// before the first test makes openat2 answer ENOSYS, as on a kernel before
// 5.6, and the library walks the components itself. Under qemu-user
// openat2 is missing anyway, so both runs take the walk.
#pragma once

namespace tbx::test {

// Whether this run was asked to take the walk.
bool run_without_openat2();
// Whether openat2 answers in this process (anything but ENOSYS).
bool openat2_answers();

} // namespace tbx::test
