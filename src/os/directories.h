// Directories and the names in them: the calls of the table by the C
// library's names.
#pragma once

#include "os/calls.h"

#include <cstddef>

namespace tbx::os {

inline int unlinkat(int dir, const char *path, int flags) noexcept {
    return g_calls.unlinkat(dir, path, flags);
}
inline int mkdirat(int dir, const char *path, mode_t mode) noexcept {
    return g_calls.mkdirat(dir, path, mode);
}
inline ssize_t readlinkat(int dir, const char *path, char *buffer, std::size_t size) noexcept {
    return g_calls.readlinkat(dir, path, buffer, size);
}
inline DIR *fdopendir(int fd) noexcept {
    return g_calls.fdopendir(fd);
}
// Not for a stream that other threads read.
inline dirent *readdir(DIR *directory) noexcept {
    return g_calls.readdir(directory);
}
inline int closedir(DIR *directory) noexcept {
    return g_calls.closedir(directory);
}
inline int name_to_handle_at(int dir, const char *path, file_handle *handle, int *mount_id,
                             int flags) noexcept {
    return g_calls.name_to_handle_at(dir, path, handle, mount_id, flags);
}
inline int statx(int dir, const char *path, int flags, unsigned mask,
                 struct statx *status) noexcept {
    return g_calls.statx(dir, path, flags, mask, status);
}

} // namespace tbx::os
