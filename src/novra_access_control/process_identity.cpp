// Process identities from /proc/<pid>/stat: state (field 3), thread count
// (field 20) and start time (field 22). Whether a process exists at all is
// asked of the kernel with kill(pid, 0), which /proc mounted with hidepid
// does not hide.
#include "process_identity.h"

#include "util/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tbx::access_control {

namespace {

struct ProcessStatus {
    char state;
    unsigned long threads;
    unsigned long long start_time;
};

// False when /proc cannot show the process (gone, hidden or unreadable).
bool read_status(std::uint32_t pid, ProcessStatus &status) noexcept {
    // Opened relative to /proc: a user-mode emulator answers absolute
    // /proc/<its own pid> paths itself, with the emulator's start time.
    const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) {
        return false;
    }
    char path[32];
    (void)std::snprintf(path, sizeof path, "%u/stat", pid);
    const UniqueFd fd(::openat(proc.get(), path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    char text[1024];
    ssize_t length = 0;
    do {
        length = ::read(fd.get(), text, sizeof text - 1);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) {
        return false;
    }
    text[length] = '\0';
    // The command name (field 2) is in parentheses and may hold anything.
    const char *p = static_cast<const char *>(memrchr(text, ')', static_cast<std::size_t>(length)));
    if (p == nullptr || p[1] != ' ') {
        return false;
    }
    p += 2;
    status.state = *p;
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr) {
            return false;
        }
        ++p;
        if (field + 1 == 20) {
            status.threads = std::strtoul(p, nullptr, 10);
        }
    }
    char *end = nullptr;
    status.start_time = std::strtoull(p, &end, 10);
    return end != p;
}

// A start time of 0 says that /proc could not tell it.
ProcessIdentity identity_of(std::uint32_t pid) noexcept {
    ProcessStatus status{};
    const bool known = read_status(pid, status);
    return make_identity(pid, known ? static_cast<std::uint32_t>(status.start_time) : 0);
}

// The calling process's identity, found once; a child made by fork forgets
// it through the fork handlers and finds its own.
std::atomic<ProcessIdentity> g_current{0};

} // namespace

void forget_current_process() noexcept {
    g_current.store(0, std::memory_order_relaxed);
}

ProcessIdentity current_process() noexcept {
    ProcessIdentity identity = g_current.load(std::memory_order_relaxed);
    if (identity == 0) {
        identity = identity_of(static_cast<std::uint32_t>(getpid()));
        g_current.store(identity, std::memory_order_relaxed);
    }
    return identity;
}

bool has_ended(ProcessIdentity identity) noexcept {
    if (::kill(static_cast<pid_t>(pid_of(identity)), 0) != 0 && errno == ESRCH) {
        return true;
    }
    ProcessStatus status{};
    if (!read_status(pid_of(identity), status)) {
        return false; // it exists, but /proc hides it or cannot be read
    }
    const std::uint32_t start_time = start_time_of(identity);
    if (start_time != 0 && static_cast<std::uint32_t>(status.start_time) != start_time) {
        return true;
    }
    // A main thread that ended before its process shows as a zombie too, but
    // with the other threads still counted.
    return (status.state == 'Z' || status.state == 'X') && status.threads <= 1;
}

} // namespace tbx::access_control
