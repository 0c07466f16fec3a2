// The program's own definitions of the C library calls behind
// fault_points.h and captured_log.h. The originals are looked up at
// start-up, so that no look-up allocates while a test runs; nothing here
// allocates while a step is counted or recorded.
#include "c_syscall.h"
#include "hook_state.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using tbx::test::Call;
using tbx::test::FailingCall;
using tbx::test::hooks::kStepTextSize;
using tbx::test::hooks::note_wait;
using tbx::test::hooks::reached;
using tbx::test::hooks::returned;
using tbx::test::hooks::should_fail;
using tbx::test::hooks::waits_time_out;

template <typename Function> Function original(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const auto real_flock = original<int (*)(int, int)>("flock");
const auto real_sem_clockwait =
    original<int (*)(sem_t *, clockid_t, const timespec *)>("sem_clockwait");
const auto real_sem_trywait = original<int (*)(sem_t *)>("sem_trywait");
const auto real_sem_post = original<int (*)(sem_t *)>("sem_post");
const auto real_clock_nanosleep =
    original<int (*)(clockid_t, int, const timespec *, timespec *)>("clock_nanosleep");
const auto real_fchmodat = original<int (*)(int, const char *, mode_t, int)>("fchmodat");
const auto real_sem_unlink = original<int (*)(const char *)>("sem_unlink");
const auto real_shmat = original<void *(*)(int, const void *, int)>("shmat");
const auto real_readlink = original<ssize_t (*)(const char *, char *, size_t)>("readlink");
const auto real_getgrnam_r =
    original<int (*)(const char *, group *, char *, size_t, group **)>("getgrnam_r");

} // namespace

extern "C" int quorprintf(int level, int /*module*/, const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    tbx::test::hooks::keep_log(level, text);
    // A step's text leaves out the prefix "file.line.function: " and what
    // follows the first line.
    const char *message = std::strstr(text, ": ");
    const char *shown = message != nullptr ? message + 2 : text;
    char step[kStepTextSize];
    std::snprintf(step, sizeof step, "%.*s", static_cast<int>(std::strcspn(shown, "\n")), shown);
    reached(Call::kLog, text, step);
    return length;
}

extern "C" int flock(int fd, int operation) noexcept {
    const std::size_t n =
        reached((operation & LOCK_UN) != 0 ? Call::kUnlockFile : Call::kLockFile, "", "");
    const int result = real_flock(fd, operation);
    const int error = errno;
    returned(n);
    errno = error;
    return result;
}

extern "C" int sem_clockwait(sem_t *sem, clockid_t clock, const timespec *deadline) {
    const std::size_t n = reached(Call::kSemaphoreWait, "", "");
    if (should_fail(FailingCall::kWait)) {
        return -1;
    }
    note_wait('W');
    const int result = real_sem_clockwait(sem, clock, deadline);
    const int error = errno;
    if (result != 0 && error == ETIMEDOUT) {
        note_wait('T');
    }
    returned(n);
    errno = error;
    return result;
}

// A wait that is made to time out finds the semaphore taken, and its pauses
// between tries pass at once (each counts as one call); any other failure
// fails the try. A try that finds the semaphore taken begins a wait.
extern "C" int sem_trywait(sem_t *sem) noexcept {
    const std::size_t n = reached(Call::kSemaphoreWait, "", "");
    if (waits_time_out()) {
        note_wait('W');
        errno = EAGAIN;
        return -1;
    }
    if (should_fail(FailingCall::kWait)) {
        return -1;
    }
    const int result = real_sem_trywait(sem);
    const int error = errno;
    if (result != 0 && error == EAGAIN) {
        note_wait('W');
    }
    returned(n);
    errno = error;
    return result;
}

extern "C" int sem_post(sem_t *sem) noexcept {
    const std::size_t n = reached(Call::kSemaphorePost, "", "");
    const int result = real_sem_post(sem);
    const int error = errno;
    returned(n);
    errno = error;
    return result;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                               timespec *remain) {
    if (waits_time_out()) {
        (void)should_fail(FailingCall::kWait);
        note_wait('T');
        return 0;
    }
    return real_clock_nanosleep(clock, flags, request, remain);
}

// The library sleeps on its lock with the futex call: those sleeps are
// waits too (reported, but no steps: they happen only when another process
// holds the lock). Every call goes on to the C library's syscall with the
// caller's six arguments.
extern "C" long syscall(long number, ...) noexcept {
    long arguments[6];
    va_list args;
    va_start(args, number);
    for (long &argument : arguments) {
        argument = va_arg(args, long);
    }
    va_end(args);
    const bool futex_wait = number == SYS_futex && (arguments[1] & FUTEX_CMD_MASK) == FUTEX_WAIT;
    if (futex_wait) {
        note_wait('W');
    }
    const long result = tbx::test::c_syscall()(number, arguments[0], arguments[1], arguments[2],
                                               arguments[3], arguments[4], arguments[5]);
    const int error = errno;
    if (futex_wait && result != 0 && error == ETIMEDOUT) {
        note_wait('T');
    }
    errno = error;
    return result;
}

extern "C" int fchmodat(int dirfd, const char *path, mode_t mode, int flags) noexcept {
    return should_fail(FailingCall::kFchmodat) ? -1 : real_fchmodat(dirfd, path, mode, flags);
}

extern "C" int sem_unlink(const char *name) noexcept {
    return should_fail(FailingCall::kSemUnlink) ? -1 : real_sem_unlink(name);
}

extern "C" void *shmat(int id, const void *address, int flags) noexcept {
    return should_fail(FailingCall::kShmat) ? reinterpret_cast<void *>(-1)
                                            : real_shmat(id, address, flags);
}

// Not noexcept: the C library declares it without (it is a cancellation
// point), and Clang refuses a declaration that differs.
extern "C" int getgrnam_r(const char *name, group *record, char *buffer, size_t size,
                          group **found) {
    if (should_fail(FailingCall::kGetgrnam)) {
        *found = nullptr;
        return errno;
    }
    return real_getgrnam_r(name, record, buffer, size, found);
}

extern "C" ssize_t readlink(const char *path, char *buffer, size_t size) noexcept {
    return should_fail(FailingCall::kReadlink) ? -1 : real_readlink(path, buffer, size);
}
