// The table's first entries: the C library's calls. Variadic ones get a
// fixed argument list here; the others are the C library's functions as
// they are, so that the table adds one indirect call and nothing else.
#include "os/calls.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

namespace tbx::os {
namespace {

constexpr Calls kCLibrary{
    .open = [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .openat = [](int dir, const char *path, int flags,
                 mode_t mode) { return ::openat(dir, path, flags, mode); },
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .fstat = [](int fd, struct stat *status) { return ::fstat(fd, status); },
    .fstatat = [](int dir, const char *path, struct stat *status,
                  int flags) { return ::fstatat(dir, path, status, flags); },
    .set_status_flags = [](int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); },
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .fchmodat = ::fchmodat,
    .chmod = ::chmod,
    .mkostemp = [](char *path_template, int flags) { return ::mkostemp(path_template, flags); },
    .unlink = ::unlink,
    .fdopen = ::fdopen,
    .unlinkat = ::unlinkat,
    .mkdirat = ::mkdirat,
    .readlinkat = [](int dir, const char *path, char *buffer,
                     std::size_t size) { return ::readlinkat(dir, path, buffer, size); },
    .fdopendir = ::fdopendir,
    .readdir = [](DIR *directory) { return ::readdir(directory); }, // NOLINT(concurrency-mt-unsafe)
    .closedir = ::closedir,
    .name_to_handle_at = ::name_to_handle_at,
    .statx = ::statx,
    .sem_init = ::sem_init,
    .sem_destroy = ::sem_destroy,
    .sem_wait = ::sem_wait,
    .sem_trywait = ::sem_trywait,
    .sem_clockwait = ::sem_clockwait,
    .sem_post = ::sem_post,
    .clock_gettime = ::clock_gettime,
    .getpid = ::getpid,
    .geteuid = ::geteuid,
    .pthread_atfork = ::pthread_atfork,
    .getgrnam_r = ::getgrnam_r,
    .getgrgid_r = ::getgrgid_r,
    .getpwuid_r = ::getpwuid_r,
};

} // namespace

constinit Calls g_calls = kCLibrary; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

const Calls &c_library_calls() noexcept {
    return kCLibrary;
}

} // namespace tbx::os
