// Taking, giving back and probing partition lock files. They are opened with
// O_CLOEXEC, so a program the process starts does not inherit a grant, with
// O_NOFOLLOW, so a symbolic link at the lock path is never followed, and with
// O_NONBLOCK, so that a FIFO put at the path cannot hold the opener (who
// holds the access semaphore); anything but a regular file is then refused.
#include "file_locks.h"

#include "partition_label.h"
#include "util/debug_log.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::access_control {

FileLockEntry fileLockList[kFileLockSlots] = {{-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}},
                                              {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}};

namespace {

constexpr std::size_t kPathSize = 512;
constexpr std::size_t kStoredLabel = 7;
constexpr mode_t kLockFileMode = 0660;

void lock_file_path(const char *label, char (&path)[kPathSize]) noexcept {
    (void)std::snprintf(path, sizeof path, "/mmc1/%s.img.lck", label);
}

// The lock file at path, opened with flags and O_NONBLOCK; -1 with errno
// EINVAL when something other than a regular file is there.
int open_lock_path(const char *path, int flags) noexcept {
    UniqueFd fd(
        ::open(path, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, kLockFileMode));
    struct stat info {};
    if (fd && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        fd.reset();
        errno = EINVAL;
    }
    return fd.release();
}

int flock_retrying(int fd, int operation) noexcept {
    int result = 0;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

FileLockEntry *find_slot(const char *label) noexcept {
    for (FileLockEntry &slot : fileLockList) {
        if (labels_agree(slot.partitionLabel, label, kStoredLabel)) {
            return &slot;
        }
    }
    return nullptr;
}

} // namespace

int32_t getFileLock(const char *label) noexcept {
    constexpr const char *kStep = "getFileLock";
    TBX_LOG(log::kError, kStep, "%s: Enter for %s\n", kStep, label);
    FileLockEntry *free_slot = nullptr;
    for (FileLockEntry &slot : fileLockList) {
        if (slot.fd == -1) {
            free_slot = &slot;
            break;
        }
    }
    if (free_slot == nullptr) {
        TBX_LOG(log::kError, kStep, "%s: Mounting partition: %s. Could not find a free lock\n",
                kStep, label);
        return -1;
    }
    char path[kPathSize];
    lock_file_path(label, path);
    UniqueFd fd(open_lock_path(path, O_RDWR | O_CREAT));
    if (!fd) {
        const bool irregular = errno == EINVAL;
        TBX_LOG(log::kError, kStep, "%s: Could not open lock file %s\n", kStep, path);
        if (irregular) {
            TBX_LOG(log::kError, kStep, "%s: %s is no regular file\n", kStep, path);
        }
        return -1;
    }
    if (flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        TBX_LOG(log::kError, kStep, "%s: Could not lock file %s\n", kStep, path);
        return -1;
    }
    free_slot->fd = fd.release();
    std::memcpy(free_slot->partitionLabel, label, kStoredLabel);
    TBX_LOG(log::kError, kStep, "%s: Exit for %s SUCCESS\n", kStep, label);
    return 0;
}

int32_t releaseLock(const char *label) noexcept {
    constexpr const char *kStep = "releaseLock";
    TBX_LOG(log::kError, kStep, "%s: Enter partition %s\n", kStep, label);
    FileLockEntry *slot = find_slot(label);
    if (slot == nullptr) {
        TBX_LOG(log::kError, kStep, "%s: Could not find lock fd %s\n", kStep, label);
        return -1;
    }
    if (slot->fd < 0) {
        TBX_LOG(log::kError, kStep, "%s: Found entry in list but w invalid fd %s\n", kStep, label);
        return -1;
    }
    if (flock_retrying(slot->fd, LOCK_UN) != 0) {
        TBX_LOG(log::kError, kStep, "unable to unlock %s\n", label);
    }
    ::close(slot->fd);
    slot->fd = -1;
    std::memset(slot->partitionLabel, 0, kStoredLabel);
    TBX_LOG(log::kError, kStep, "%s: Exit partition %s SUCCESS\n", kStep, label);
    return 0;
}

bool holds_lock_file(const char *label) noexcept {
    for (const FileLockEntry &slot : fileLockList) {
        if (slot.fd != -1 && labels_agree(slot.partitionLabel, label, kStoredLabel)) {
            return true;
        }
    }
    return false;
}

LockFileState probe_lock_file(const char *lowered) noexcept {
    if (!is_acceptable_label(lowered)) {
        return LockFileState::kUnknown;
    }
    char path[kPathSize];
    lock_file_path(lowered, path);
    const UniqueFd fd(open_lock_path(path, O_RDONLY));
    if (!fd) {
        return errno == ENOENT ? LockFileState::kFree : LockFileState::kUnknown;
    }
    if (flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? LockFileState::kHeld : LockFileState::kUnknown;
    }
    // Closing the descriptor gives the probe's lock back.
    return LockFileState::kFree;
}

void forget_inherited_lock_files() noexcept {
    for (FileLockEntry &slot : fileLockList) {
        if (slot.fd >= 0) {
            ::close(slot.fd);
        }
        slot = FileLockEntry{-1, {}};
    }
}

} // namespace tbx::access_control
