// Confined opens: one openat2 from the root's descriptor where the kernel
// has it; the component walk where openat2 answers ENOSYS (kernels before
// 5.6, or a seccomp filter), which a process learns once and remembers.
#include "novra/beneath_open.h"

#include "novra/component_walk.h"
#include "novra/openat2_call.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tbx::novra {
namespace {

// A rename or mount anywhere on the system racing the resolution of ".."
// makes openat2 answer EAGAIN. A few tries settle an occasional race; on a
// busy controller (every namespace set-up is a mount) the walk, which
// resolves the same way and takes no such global count, answers instead.
constexpr int kRaceAttempts = 4;

// A 64-bit kernel sets O_LARGEFILE on every open itself, a 32-bit one only
// when the caller asks: the C library asks for its own opens, a raw openat2
// must ask itself, or a file over 2 GiB fails with EOVERFLOW. openat2
// refuses it beside O_PATH, which opens no file to read.
int with_large_file(int flags) {
    return (flags & O_PATH) != 0 ? flags : flags | O_LARGEFILE;
}

std::atomic<bool> g_kernel_lacks_openat2{false};

long openat2_beneath(int root_fd, const char *relative, int flags, mode_t mode) {
    OpenHow how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0; // openat2 refuses a mode it would not use
    how.resolve = kResolveBeneath | kResolveNoMagicLinks;
    long fd = -1;
    for (int attempt = 0; attempt < kRaceAttempts; ++attempt) {
        fd = syscall(kOpenat2Number, root_fd, relative, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) {
            break;
        }
    }
    return fd;
}

} // namespace

int open_beneath(int root_fd, const char *relative, int flags, mode_t mode) noexcept {
    flags = with_large_file(flags);
    if (!g_kernel_lacks_openat2.load(std::memory_order_relaxed)) {
        // Leading slashes name the root itself, as in the joined path; an
        // absolute path would be refused.
        relative += std::strspn(relative, "/");
        const long fd = openat2_beneath(root_fd, relative[0] == '\0' ? "." : relative, flags, mode);
        if (fd >= 0 || (errno != ENOSYS && errno != EAGAIN)) {
            return static_cast<int>(fd);
        }
        if (errno == ENOSYS) {
            g_kernel_lacks_openat2.store(true, std::memory_order_relaxed);
        }
    }
    return walk_beneath(root_fd, relative, flags, mode);
}

} // namespace tbx::novra
