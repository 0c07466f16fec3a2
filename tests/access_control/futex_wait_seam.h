// The body of a test program's own syscall(): the library sleeps on its
// lock with the futex call, and the tests want to know when a process does.
// Every call goes on to the C library's syscall with the caller's six
// arguments; a futex wait is told to note as 'W' when it begins and as 'T'
// when its period ends without a wake-up.
#pragma once

#include "c_syscall.h"

#include <cerrno>
#include <cstdarg>
#include <linux/futex.h>
#include <sys/syscall.h>

namespace tbx::test {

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
