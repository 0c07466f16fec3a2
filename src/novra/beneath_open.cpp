// Stream opens confined to a partition root with openat2(RESOLVE_BENEATH),
// falling back to fopen on kernels without openat2. The mode is read as
// fopen reads it, so both ways open the same files with the same flags.
#include "novra/beneath_open.h"

#include "util/unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

namespace tbx::novra {
namespace {

constexpr mode_t kNewFileMode = 0666; // as fopen creates files, less the umask

// open(2) flags of an fopen mode, or none for a mode fopen refuses.
std::optional<int> open_flags(const char *mode) noexcept {
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return std::nullopt;
    }
    for (const char *option = mode + 1; *option != '\0' && *option != ','; ++option) {
        if (*option == '+') {
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        } else if (*option == 'x') {
            flags |= O_EXCL;
        } else if (*option == 'e') {
            flags |= O_CLOEXEC;
        }
    }
    return flags;
}

} // namespace

FILE *open_beneath(const char *root, const char *full_path, const char *mode) noexcept {
    const std::optional<int> flags = open_flags(mode);
    if (!flags) {
        errno = EINVAL;
        return nullptr;
    }
    UniqueFd root_fd(open(root, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) {
        return std::fopen(full_path, mode);
    }
    // Leading slashes of the relative part name the root itself, as they do
    // in the joined path.
    const char *relative = full_path + std::strlen(root) + 1;
    relative += std::strspn(relative, "/");
    open_how how{};
    how.flags = static_cast<uint64_t>(*flags);
    how.mode = (*flags & O_CREAT) != 0 ? kNewFileMode : 0;
    how.resolve = RESOLVE_BENEATH;
    UniqueFd file(static_cast<int>(syscall(
        SYS_openat2, root_fd.get(), relative[0] == '\0' ? "." : relative, &how, sizeof how)));
    if (!file) {
        return errno == ENOSYS ? std::fopen(full_path, mode) : nullptr;
    }
    FILE *stream = fdopen(file.get(), mode);
    if (stream != nullptr) {
        file.release();
    }
    return stream;
}

} // namespace tbx::novra
