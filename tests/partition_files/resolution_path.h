// Which of the library's two ways of resolving paths beneath a partition's
// root a run of the partition tests takes. The suite runs three times: once
// as the kernel offers (openat2 where it has it), and twice with the
// environment variable TBX_TEST_WITHOUT_OPENAT2 set, when a seccomp filter
// installed before the first test makes openat2 answer ENOSYS (any value),
// as on a kernel before 5.6, or EPERM (the value "EPERM"), as some
// container profiles do, and the library walks the components itself.
// Under qemu-user openat2 is missing anyway, so every run takes the walk.
#pragma once

namespace tbx::test {

// Whether this run was asked to take the walk.
bool run_without_openat2();
// What openat2 answers in this run when it is filtered: ENOSYS or EPERM.
int filtered_openat2_error();
// Makes openat2 answer error in every thread of this process from now on;
// false when the filter cannot be installed.
bool install_openat2_filter(int error);
// Whether openat2 answers in this process (anything but ENOSYS).
bool openat2_answers();
// What an openat2 of "/" gives in this process: 0 when it opens, or errno.
int openat2_error();

} // namespace tbx::test
