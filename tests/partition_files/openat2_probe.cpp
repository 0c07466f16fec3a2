// This program's own syscall(), which the library's calls reach before the
// C library's; it forwards everything but a "missing" openat2.
#include "openat2_probe.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/syscall.h>

namespace {

std::atomic<bool> g_openat2_missing{false};

using SyscallFunction = long (*)(long, ...);

} // namespace

extern "C" long syscall(long number, ...) {
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long &argument : a) {
        argument = va_arg(arguments, long);
    }
    va_end(arguments);
    if (number == SYS_openat2 && g_openat2_missing) {
        errno = ENOSYS;
        return -1;
    }
    static const auto next = reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace tbx::test {

void set_openat2_missing(bool missing) {
    g_openat2_missing = missing;
}

} // namespace tbx::test
