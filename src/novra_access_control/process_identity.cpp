// Process identities from /proc/<pid>/stat: state (field 3), thread count
// (field 20) and start time (field 22).
#include "process_identity.h"

#include "util/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tbx::access_control {

namespace {

struct ProcessStatus {
    char state;
    unsigned long threads;
    unsigned long long start_time;
};

enum class StatusRead { kRead, kGone, kUnknown };

StatusRead read_status(std::uint32_t pid, ProcessStatus &status) noexcept {
    // Opened relative to /proc: a user-mode emulator answers absolute
    // /proc/<its own pid> paths itself, with the emulator's start time.
    const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) {
        return StatusRead::kUnknown;
    }
    char path[32];
    (void)std::snprintf(path, sizeof path, "%u/stat", pid);
    const UniqueFd fd(::openat(proc.get(), path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT || errno == ESRCH ? StatusRead::kGone : StatusRead::kUnknown;
    }
    char text[1024];
    ssize_t length = 0;
    do {
        length = ::read(fd.get(), text, sizeof text - 1);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) {
        return length < 0 && errno == ESRCH ? StatusRead::kGone : StatusRead::kUnknown;
    }
    text[length] = '\0';
    // The command name (field 2) is in parentheses and may hold anything.
    const char *p = static_cast<const char *>(memrchr(text, ')', static_cast<std::size_t>(length)));
    if (p == nullptr || p[1] != ' ') {
        return StatusRead::kUnknown;
    }
    p += 2;
    status.state = *p;
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr) {
            return StatusRead::kUnknown;
        }
        ++p;
        if (field + 1 == 20) {
            status.threads = std::strtoul(p, nullptr, 10);
        }
    }
    char *end = nullptr;
    status.start_time = std::strtoull(p, &end, 10);
    return end != p ? StatusRead::kRead : StatusRead::kUnknown;
}

ProcessIdentity identity_of(std::uint32_t pid) noexcept {
    ProcessStatus status{};
    if (read_status(pid, status) != StatusRead::kRead) {
        return 0;
    }
    return make_identity(pid, static_cast<std::uint32_t>(status.start_time));
}

// The calling process's identity, found once: a child made by fork forgets
// it in the fork handler and finds its own. Without the handler the process
// id is compared on every call.
std::atomic<ProcessIdentity> g_current{0};

void forget_current_process() noexcept {
    g_current.store(0, std::memory_order_relaxed);
}

} // namespace

ProcessIdentity current_process() noexcept {
    static const bool forgotten_on_fork =
        pthread_atfork(nullptr, nullptr, forget_current_process) == 0;
    ProcessIdentity identity = g_current.load(std::memory_order_relaxed);
    if (identity != 0 && forgotten_on_fork) {
        return identity;
    }
    const auto pid = static_cast<std::uint32_t>(getpid());
    if (identity == 0 || pid_of(identity) != pid) {
        identity = identity_of(pid);
        g_current.store(identity, std::memory_order_relaxed);
    }
    return identity;
}

bool has_ended(ProcessIdentity identity) noexcept {
    ProcessStatus status{};
    switch (read_status(pid_of(identity), status)) {
    case StatusRead::kGone:
        return true;
    case StatusRead::kUnknown:
        return false;
    case StatusRead::kRead:
        break;
    }
    if (static_cast<std::uint32_t>(status.start_time) != start_time_of(identity)) {
        return true;
    }
    // A main thread that ended before its process shows as a zombie too, but
    // with the other threads still counted.
    return (status.state == 'Z' || status.state == 'X') && status.threads <= 1;
}

} // namespace tbx::access_control
