// The operating system as the library sees it: one table of the calls it
// makes to the kernel and to the C library's system interfaces. Every part
// of the library reaches them through this table (by the small functions of
// the other headers here), so that there is one place where the system is
// met, and tests replace entries (os/testing.h) to make a call fail or to
// watch it instead of replacing the C library's own symbols.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "os/openat2.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tbx::os {

// Each entry has the C library's arguments and results (errno set on
// failure), but a fixed argument list where the C library's is variadic.
struct Calls {
    // Descriptors and files.
    int (*open)(const char *path, int flags, mode_t mode);
    int (*openat)(int dir, const char *path, int flags, mode_t mode);
    // openat2 by its number (see os/openat2.h): a descriptor, or -1.
    long (*openat2)(int dir, const char *path, const OpenHow *how, std::size_t size);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buffer, std::size_t size);
    ssize_t (*write)(int fd, const void *data, std::size_t size);
    ssize_t (*pread)(int fd, void *buffer, std::size_t size, off_t offset);
    ssize_t (*pwrite)(int fd, const void *data, std::size_t size, off_t offset);
    int (*fstat)(int fd, struct stat *status);
    int (*fstatat)(int dir, const char *path, struct stat *status, int flags);
    // The kernel's own fstat call by its number, into the kernel's record
    // (struct stat64 of the 32-bit ARM ABI, struct stat of x86-64); ENOSYS
    // on other targets.
    long (*kernel_fstat)(int fd, void *record);
    int (*set_status_flags)(int fd, int flags); // fcntl(fd, F_SETFL, flags)
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmodat)(int dir, const char *path, mode_t mode, int flags);
    int (*fchownat)(int dir, const char *path, uid_t owner, gid_t group, int flags);
    int (*chmod)(const char *path, mode_t mode);
    int (*mkostemp)(char *path_template, int flags);
    int (*unlink)(const char *path);
    ssize_t (*readlink)(const char *path, char *buffer, std::size_t size);
    std::FILE *(*fdopen)(int fd, const char *mode);

    // Locks on files: flock, and record locks (fcntl with a struct flock:
    // F_OFD_SETLK, F_OFD_GETLK and the like).
    int (*flock)(int fd, int operation);
    int (*record_lock)(int fd, int command, struct flock *range);

    // Directories and what a name in them is.
    int (*unlinkat)(int dir, const char *path, int flags);
    int (*mkdirat)(int dir, const char *path, mode_t mode);
    ssize_t (*readlinkat)(int dir, const char *path, char *buffer, std::size_t size);
    DIR *(*fdopendir)(int fd);
    dirent *(*readdir)(DIR *directory);
    int (*closedir)(DIR *directory);
    int (*name_to_handle_at)(int dir, const char *path, file_handle *handle, int *mount_id,
                             int flags);
    int (*statx)(int dir, const char *path, int flags, unsigned mask, struct statx *status);

    // Semaphores.
    int (*sem_init)(sem_t *sem, int shared, unsigned value);
    int (*sem_destroy)(sem_t *sem);
    int (*sem_wait)(sem_t *sem);
    int (*sem_trywait)(sem_t *sem);
    int (*sem_clockwait)(sem_t *sem, clockid_t clock, const timespec *deadline);
    int (*sem_post)(sem_t *sem);
    int (*sem_getvalue)(sem_t *sem, int *value);
    sem_t *(*sem_open)(const char *name, int flags, mode_t mode, unsigned value);
    int (*sem_close)(sem_t *sem);
    int (*sem_unlink)(const char *name);

    // System V shared memory.
    key_t (*ftok)(const char *path, int project);
    int (*shmget)(key_t key, std::size_t size, int flags);
    void *(*shmat)(int id, const void *address, int flags);
    int (*shmdt)(const void *address);
    int (*shmctl)(int id, int command, shmid_ds *settings);

    // The futex call on a 32-bit word (FUTEX_WAIT with a relative period,
    // FUTEX_WAKE), shared between processes.
    long (*futex)(std::uint32_t *word, int operation, std::uint32_t value, const timespec *period);

    // Clocks.
    int (*clock_gettime)(clockid_t clock, timespec *now);
    int (*clock_nanosleep)(clockid_t clock, int flags, const timespec *request, timespec *left);

    // The process and its accounts.
    pid_t (*getpid)();
    uid_t (*geteuid)();
    int (*pthread_atfork)(void (*prepare)(), void (*parent)(), void (*child)());
    int (*getgrnam_r)(const char *name, group *record, char *buffer, std::size_t size,
                      group **found);
    int (*getgrgid_r)(gid_t id, group *record, char *buffer, std::size_t size, group **found);
    int (*getpwuid_r)(uid_t id, passwd *record, char *buffer, std::size_t size, passwd **found);
};

// The table the library calls through: the C library's calls, unless a test
// replaced some.
extern Calls g_calls; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The C library's calls, as the table starts.
[[nodiscard]] const Calls &c_library_calls() noexcept;

} // namespace tbx::os
