// This program's own quorprintf and clock_nanosleep, which the library's
// calls reach before the platform's and the C library's. The debug log is
// formatted (so its arguments are still read) but kept nowhere, so that the
// sweeps count the library's allocations and not the log stand-in's; the
// partition roots' 2-second retry pauses return at once.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int quorprintf(int /*level*/, int /*module*/, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return length;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                               timespec *remain) {
    if (clock == CLOCK_MONOTONIC && flags == 0 && request != nullptr && request->tv_sec == 2) {
        return 0;
    }
    return syscall(SYS_clock_nanosleep, clock, flags, request, remain) == 0 ? 0 : errno;
}
