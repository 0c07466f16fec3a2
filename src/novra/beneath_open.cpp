// Confined opens: one openat2 from the root's descriptor where the kernel
// has it; the component walk where openat2 answers ENOSYS (kernels before
// 5.6) or a filter refuses it with EPERM (some container profiles), which a
// process learns once and remembers, for the absolute links into the root
// that openat2 refuses, and where renames elsewhere keep racing openat2.
#include "novra/beneath_open.h"

#include "novra/component_walk.h"
#include "os/files.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tbx::novra {
namespace {

// A rename or mount anywhere in the system racing a resolution through ".."
// makes openat2 answer EAGAIN; trying again a few times settles it mostly,
// and after that the walk, which no such race stops, resolves the path.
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
    os::OpenHow how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0; // openat2 refuses a mode it would not use
    how.resolve = os::kResolveBeneath | os::kResolveNoMagicLinks;
    long fd = -1;
    for (int attempt = 0; attempt < kRaceAttempts; ++attempt) {
        fd = os::openat2(root_fd, relative, how);
        if (fd >= 0 || errno != EAGAIN) {
            break;
        }
    }
    return fd;
}

// Whether openat2 itself is refused (a seccomp filter answering EPERM),
// rather than this open: the root's own O_PATH open is refused too.
bool openat2_refused(int root_fd) {
    const long fd = openat2_beneath(root_fd, ".", O_PATH | O_CLOEXEC, 0);
    if (fd >= 0) {
        (void)os::close(static_cast<int>(fd));
        return false;
    }
    return errno == EPERM;
}

} // namespace

int open_beneath(int root_fd, const char *root_path, const char *relative, int flags,
                 mode_t mode) noexcept {
    flags = with_large_file(flags);
    // Leading slashes name the root itself, as in the joined path; openat2
    // would refuse an absolute path.
    relative += std::strspn(relative, "/");
    if (std::strlen(relative) > kLongestBeneathPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (!g_kernel_lacks_openat2.load(std::memory_order_relaxed)) {
        const long fd = openat2_beneath(root_fd, relative[0] == '\0' ? "." : relative, flags, mode);
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        const int error = errno;
        if (error == ENOSYS || (error == EPERM && openat2_refused(root_fd))) {
            g_kernel_lacks_openat2.store(true, std::memory_order_relaxed);
        } else if (error != EAGAIN && (error != EXDEV || root_path == nullptr)) {
            errno = error;
            return -1;
        }
        // EXDEV: an absolute link may lead into the root by its path, which
        // only the walk follows; it refuses every other way out as openat2 did.
    }
    return walk_beneath(root_fd, root_path, relative, flags, mode);
}

} // namespace tbx::novra
