// Which file a path or a descriptor leads to: its device and inode, as the
// kernel tells them. A descriptor kept from one call to the next is checked
// with it, since a program may close the library's descriptor and its number
// may then name a file of the program's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace tbx::util {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity of(const struct stat &info) noexcept { return {info.st_dev, info.st_ino}; }
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// What the library checks of an open file.
struct OpenFileStatus {
    FileIdentity identity;
    mode_t mode = 0; // type and permissions, as st_mode
};

// The status of the file open at fd, or false with errno set, as fstat
// gives it. Asked with the kernel's plain fstat call where the C library
// would ask statx or fstatat of an empty path instead, which kernels before
// 6.11 resolve as a path lookup (on 32-bit ARM nearly twice the time).
bool open_file_status(int fd, OpenFileStatus &status) noexcept;

// Whether fd is open on the file of identity.
inline bool descriptor_refers_to(int fd, const FileIdentity &identity) noexcept {
    OpenFileStatus status;
    return open_file_status(fd, status) && status.identity == identity;
}

} // namespace tbx::util
