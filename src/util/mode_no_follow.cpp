// fchmodat without following a link, with a fallback for old C libraries.
#include "util/mode_no_follow.h"

#include "os/files.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstdio>

namespace tbx::util {

int chmod_no_follow(const char *path, mode_t mode) noexcept {
    if (os::fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0) {
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOTSUP) {
        return -1;
    }
    const UniqueFd fd(os::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || os::fstat(fd.get(), &info) != 0) {
        return -1;
    }
    if (S_ISLNK(info.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    char by_descriptor[32];
    std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", fd.get());
    return os::chmod(by_descriptor, mode);
}

} // namespace tbx::util
