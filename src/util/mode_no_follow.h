// Changing a file's mode by its name without following a symbolic link
// there, also with C libraries that cannot do it themselves.
#pragma once

#include <sys/types.h>

namespace tbx::util {

// fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW). Before glibc 2.32 the
// C library answers that flag with EOPNOTSUPP without asking the kernel; the
// file is then opened as a path without following a link (O_PATH |
// O_NOFOLLOW) and its mode changed through /proc/self/fd, as newer C
// libraries do. A link at path fails with EOPNOTSUPP, as there. 0, or -1
// with errno set.
int chmod_no_follow(const char *path, mode_t mode) noexcept;

} // namespace tbx::util
