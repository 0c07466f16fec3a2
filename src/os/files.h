// Descriptors and files: the calls of the table by the C library's names.
#pragma once

#include "os/calls.h"

#include <cstddef>

namespace tbx::os {

// Thin forwarders to the current entries of g_calls: arguments, results and errno pass through
// untouched, with no retry after EINTR or a short transfer, so callers handle both. The mode
// defaults to 0 and matters only when the flags can create a file.
inline int open(const char *path, int flags, mode_t mode = 0) noexcept {
    return g_calls.open(path, flags, mode);
}
inline int openat(int dir, const char *path, int flags, mode_t mode = 0) noexcept {
    return g_calls.openat(dir, path, flags, mode);
}
inline ssize_t read(int fd, void *buffer, std::size_t size) noexcept {
    return g_calls.read(fd, buffer, size);
}
inline ssize_t write(int fd, const void *data, std::size_t size) noexcept {
    return g_calls.write(fd, data, size);
}
// Reads at offset without moving the descriptor's own position, so users of a shared descriptor do
// not disturb each other's place.
inline ssize_t pread(int fd, void *buffer, std::size_t size, off_t offset) noexcept {
    return g_calls.pread(fd, buffer, size, offset);
}
inline ssize_t pwrite(int fd, const void *data, std::size_t size, off_t offset) noexcept {
    return g_calls.pwrite(fd, data, size, offset);
}
// sizeof on the reference gives the size of the whole OpenHow, which the kernel needs to tell
// which form of the structure it was handed.
inline long openat2(int dir, const char *path, const OpenHow &how) noexcept {
    return g_calls.openat2(dir, path, &how, sizeof how);
}
// The record must have the kernel's layout for the target, which can differ from the struct stat
// that fstat below fills.
inline long kernel_fstat(int fd, void *record) noexcept {
    return g_calls.kernel_fstat(fd, record);
}
inline int close(int fd) noexcept {
    return g_calls.close(fd);
}
inline int fstat(int fd, struct stat *status) noexcept {
    return g_calls.fstat(fd, status);
}
inline int fstatat(int dir, const char *path, struct stat *status, int flags) noexcept {
    return g_calls.fstatat(dir, path, status, flags);
}
// Replaces the status flags as a set: to add O_NONBLOCK, for example, pass it together with the
// flags already in force, or those are cleared.
inline int set_status_flags(int fd, int flags) noexcept {
    return g_calls.set_status_flags(fd, flags);
}
inline int fchmod(int fd, mode_t mode) noexcept {
    return g_calls.fchmod(fd, mode);
}
inline int fchown(int fd, uid_t owner, gid_t group) noexcept {
    return g_calls.fchown(fd, owner, group);
}
inline int fchmodat(int dir, const char *path, mode_t mode, int flags) noexcept {
    return g_calls.fchmodat(dir, path, mode, flags);
}
inline int fchownat(int dir, const char *path, uid_t owner, gid_t group, int flags) noexcept {
    return g_calls.fchownat(dir, path, owner, group, flags);
}
inline int chmod(const char *path, mode_t mode) noexcept {
    return g_calls.chmod(path, mode);
}
// The template is overwritten with the name chosen, so it must be a writable array and not a
// string literal.
inline int mkostemp(char *path_template, int flags) noexcept {
    return g_calls.mkostemp(path_template, flags);
}
inline int unlink(const char *path) noexcept {
    return g_calls.unlink(path);
}
// The result is not terminated. A return value equal to size may mean that the target was cut, so
// pass one byte more than the longest expected target.
inline ssize_t readlink(const char *path, char *buffer, std::size_t size) noexcept {
    return g_calls.readlink(path, buffer, size);
}
// On success the stream owns fd, and fclose closes it; on null the caller still has to close fd.
inline std::FILE *fdopen(int fd, const char *mode) noexcept {
    return g_calls.fdopen(fd, mode);
}

} // namespace tbx::os
