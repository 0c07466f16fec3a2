// This program's own syscall(), which the library's calls reach before the
// C library's; it notes openat2's flags and forwards every call unchanged.
#include "openat2_probe.h"

#include "c_syscall.h"
#include "os/openat2.h"

#include <cstdarg>
#include <mutex>

namespace {

std::mutex g_seen_lock;
std::vector<uint64_t> g_seen;

} // namespace

extern "C" long syscall(long number, ...) {
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long &argument : a) {
        argument = va_arg(arguments, long);
    }
    va_end(arguments);
    if (number == tbx::os::kOpenat2Number) {
        const std::lock_guard<std::mutex> guard(g_seen_lock);
        g_seen.push_back(reinterpret_cast<const tbx::os::OpenHow *>(a[2])->flags);
    }
    return tbx::test::c_syscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace tbx::test {

std::vector<uint64_t> openat2_flags_seen() {
    const std::lock_guard<std::mutex> guard(g_seen_lock);
    return g_seen;
}

void clear_openat2_flags_seen() {
    const std::lock_guard<std::mutex> guard(g_seen_lock);
    g_seen.clear();
}

} // namespace tbx::test
