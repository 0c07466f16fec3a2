// fchmodat without following a link, with a fallback for old C libraries.
#include "util/mode_no_follow.h"

#include "util/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace tbx {

int chmod_no_follow(const char *path, mode_t mode) noexcept {
    if (fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0) {
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOTSUP) {
        return -1;
    }
    const UniqueFd fd(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) {
        return -1;
    }
    if (S_ISLNK(info.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    char by_descriptor[32];
    std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", fd.get());
    return chmod(by_descriptor, mode);
}

} // namespace tbx
