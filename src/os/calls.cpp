// The table's first entries: the C library's calls. Variadic ones get a
// fixed argument list here; the others are the C library's functions as
// they are, so that the table adds one indirect call and nothing else.
#include "os/calls.h"

#include <pthread.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tbx::os {
namespace {

// A 32-bit kernel with a 64-bit time_t takes the wait's period through the
// 64-bit call.
#if defined(SYS_futex_time64)
constexpr long kFutexCall = sizeof(timespec::tv_sec) == 8 ? SYS_futex_time64 : SYS_futex;
#else
// Where the headers define no SYS_futex_time64, as on x86-64, the plain call already takes a
// 64-bit tv_sec, so no choice by the size of time_t is needed.
constexpr long kFutexCall = SYS_futex;
#endif

// The record is untyped because its layout depends on the target: the caller must pass the struct
// that the kernel fills there, since nothing here checks or converts it.
long kernel_fstat(int fd, void *record) {
#if defined(__arm__) && defined(__ARM_EABI__)
    // The EABI kernel fills a struct stat64 for this number, so a smaller record would be written
    // past its end.
    return ::syscall(SYS_fstat64, fd, record);
#elif defined(__x86_64__)
    return ::syscall(SYS_fstat, fd, record);
#else
    (void)fd;
    (void)record;
    // No call is made on this path, so errno is set by hand to let callers handle it like a failed
    // system call.
    errno = ENOSYS;
    return -1;
#endif
}

// Designated initialisers must keep the order in which Calls declares its members, and an entry
// left out would be a null pointer that crashes at its first use. The lambdas capture nothing,
// which is what lets them convert to plain function pointers.
constexpr Calls kCLibrary{
    .open = [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .openat = [](int dir, const char *path, int flags,
                 mode_t mode) { return ::openat(dir, path, flags, mode); },
    .openat2 = [](int dir, const char *path, const OpenHow *how,
                  std::size_t size) { return ::syscall(kOpenat2Number, dir, path, how, size); },
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .pread = [](int fd, void *buffer, std::size_t size,
                off_t offset) { return ::pread(fd, buffer, size, offset); },
    .pwrite = [](int fd, const void *data, std::size_t size,
                 off_t offset) { return ::pwrite(fd, data, size, offset); },
    .fstat = [](int fd, struct stat *status) { return ::fstat(fd, status); },
    .fstatat = [](int dir, const char *path, struct stat *status,
                  int flags) { return ::fstatat(dir, path, status, flags); },
    .kernel_fstat = kernel_fstat,
    .set_status_flags = [](int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); },
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .fchmodat = ::fchmodat,
    .fchownat = ::fchownat,
    .chmod = ::chmod,
    .mkostemp = [](char *path_template, int flags) { return ::mkostemp(path_template, flags); },
    .unlink = ::unlink,
    .readlink = [](const char *path, char *buffer,
                   std::size_t size) { return ::readlink(path, buffer, size); },
    .fdopen = ::fdopen,
    .flock = ::flock,
    .record_lock = [](int fd, int command,
                      struct flock *range) { return ::fcntl(fd, command, range); },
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
    .sem_getvalue = ::sem_getvalue,
    .sem_open = [](const char *name, int flags, mode_t mode,
                   unsigned value) { return ::sem_open(name, flags, mode, value); },
    .sem_close = ::sem_close,
    .sem_unlink = ::sem_unlink,
    .ftok = ::ftok,
    .shmget = ::shmget,
    .shmat = ::shmat,
    .shmdt = ::shmdt,
    .shmctl = [](int id, int command,
                 shmid_ds *settings) { return ::shmctl(id, command, settings); },
    .futex =
        [](std::uint32_t *word, int operation, std::uint32_t value, const timespec *period) {
            // The two trailing arguments are used by neither FUTEX_WAIT nor FUTEX_WAKE. The
            // operation is passed on unchanged, so a caller that adds FUTEX_PRIVATE_FLAG would no
            // longer meet waiters in other processes.
            return ::syscall(kFutexCall, word, operation, value, period, nullptr, 0);
        },
    .clock_gettime = ::clock_gettime,
    .clock_nanosleep = ::clock_nanosleep,
    .getpid = ::getpid,
    .geteuid = ::geteuid,
    .pthread_atfork = ::pthread_atfork,
    .getgrnam_r = ::getgrnam_r,
    .getgrgid_r = ::getgrgid_r,
    .getpwuid_r = ::getpwuid_r,
};

} // namespace

// Constant initialisation fills the table before any constructor of a static object runs, so such
// constructors can already call through it. It is a writable copy of kCLibrary, read without a
// lock: replace entries only while no other thread is making calls.
constinit Calls g_calls = kCLibrary; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Refers to the constant table, not to g_calls, so it still gives the C library's functions after
// entries were replaced and can be used to put them back.
const Calls &c_library_calls() noexcept {
    return kCLibrary;
}

} // namespace tbx::os
