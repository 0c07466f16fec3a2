// The body of a test program's own syscall(): the library sleeps on its
// lock with the futex call, and the tests want to know when a process does.
// Every call goes on to the C library's syscall with the caller's six
// arguments; a futex wait is told to note as 'W' when it begins and as 'T'
// when its period ends without a wake-up.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/syscall.h>

namespace tbx::test {

using SyscallFunction = long (*)(long, ...);

// The C library's syscall, looked up on first use. Not a guarded static: a
// thread that waits for another's guarded initialisation waits with the
// futex call, through syscall() again, and would recurse until its stack
// ends.
inline SyscallFunction c_syscall() noexcept {
    static constinit std::atomic<SyscallFunction> resolved{nullptr};
    SyscallFunction function = resolved.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
        resolved.store(function, std::memory_order_release);
    }
    return function;
}

template <typename Note> long forward_syscall(long number, va_list args, Note note) noexcept {
    long arguments[6];
    for (long &argument : arguments) {
        argument = va_arg(args, long);
    }
    const bool futex_wait = number == SYS_futex && (arguments[1] & FUTEX_CMD_MASK) == FUTEX_WAIT;
    if (futex_wait) {
        note('W');
    }
    const long result = c_syscall()(number, arguments[0], arguments[1], arguments[2], arguments[3],
                                    arguments[4], arguments[5]);
    const int error = errno;
    if (futex_wait && result != 0 && error == ETIMEDOUT) {
        note('T');
    }
    errno = error;
    return result;
}

} // namespace tbx::test
