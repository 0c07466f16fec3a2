// The calling process's liveness slot and the kernel's answers about others'.
// The liveness file is used only as root or a member of novra made it, and
// only as long as nobody beyond them may write it: a slot count that others
// can rewrite would let them declare a live holder ended.
#include "process_identity.h"

#include "liveness_slots.h"
#include "object_ownership.h"
#include "os/files.h"
#include "os/process.h"
#include "util/debug_log.h"

#include <atomic>
#include <cerrno>

namespace tbx::access_control {

namespace {

constexpr const char *kStep = "initializeSharedMem";
constexpr mode_t kFileMode = 0660;

std::atomic<int> g_slot_fd{-1};
std::atomic<std::uint32_t> g_key{0};
// The whole identity, found with the key: the grant path asks for it on
// every call, and getpid is a system call.
std::atomic<ProcessIdentity> g_self{0};
std::atomic<bool> g_tried{false};

int open_liveness_file(std::optional<gid_t> novra) noexcept {
    int fd = os::open(kLivenessFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
        // A new file: the group novra's, whatever the umask left.
        if ((novra && os::fchown(fd, static_cast<uid_t>(-1), *novra) != 0) ||
            os::fchmod(fd, kFileMode) != 0) {
            TBX_LOG(log::kError, kStep, "%s: error setting up %s %d\n", kStep, kLivenessFile,
                    errno);
        }
        return fd;
    }
    if (errno != EEXIST) {
        return -1;
    }
    fd = os::open(kLivenessFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (os::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        TBX_LOG(log::kError, kStep, "%s: %s is no regular file: not used\n", kStep, kLivenessFile);
        (void)os::close(fd);
        return -1;
    }
    const ObjectSettings found{info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 0777)};
    const ObjectUse use = settle_object(
        kStep, "liveness file", found, novra, kFileMode, [fd](const ObjectSettings &wanted) {
            return os::fchown(fd, wanted.owner, wanted.group) == 0 &&
                   os::fchmod(fd, wanted.mode) == 0;
        });
    // Never made afresh, not even by root: processes holding slots in the
    // old file would read as ended in the new one.
    if (use != ObjectUse::kUse) {
        (void)os::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool own_slot_untried() noexcept {
    return !g_tried.load(std::memory_order_relaxed);
}

void take_own_slot(std::optional<gid_t> novra) noexcept {
    if (g_tried.exchange(true, std::memory_order_relaxed)) {
        return;
    }
    int fd = g_slot_fd.load(std::memory_order_relaxed);
    if (fd < 0) {
        fd = open_liveness_file(novra);
        if (fd < 0) {
            TBX_LOG(log::kError, kStep,
                    "%s: no liveness slot (%d): the table is held with the semaphore alone\n",
                    kStep, errno);
            return;
        }
        g_slot_fd.store(fd, std::memory_order_relaxed);
    }
    const auto pid = static_cast<std::uint32_t>(os::getpid());
    const std::uint32_t key = take_slot(fd, pid % kSlotCount, pid);
    if (key == 0) {
        TBX_LOG(log::kError, kStep,
                "%s: no liveness slot (%d): the table is held with the semaphore alone\n", kStep,
                errno);
    }
    g_self.store(key == 0 ? 0 : make_identity(pid, key), std::memory_order_relaxed);
    g_key.store(key, std::memory_order_release);
}

ProcessIdentity current_process() noexcept {
    return g_key.load(std::memory_order_acquire) == 0 ? 0 : g_self.load(std::memory_order_relaxed);
}

void forget_current_process() noexcept {
    const int fd = g_slot_fd.exchange(-1, std::memory_order_relaxed);
    if (fd >= 0) {
        (void)os::close(fd);
    }
    g_key.store(0, std::memory_order_relaxed);
    g_self.store(0, std::memory_order_relaxed);
    g_tried.store(false, std::memory_order_relaxed);
}

bool has_ended(ProcessIdentity identity) noexcept {
    const std::uint32_t key = key_of(identity);
    if (key == g_key.load(std::memory_order_acquire)) {
        return false; // this process (its own lock reads as free to it)
    }
    return slot_says_ended(g_slot_fd.load(std::memory_order_relaxed), key);
}

} // namespace tbx::access_control
