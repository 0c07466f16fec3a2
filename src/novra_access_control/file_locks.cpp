// Taking, giving back and probing partition lock files. They are opened with
// O_CLOEXEC, so a program the process starts does not inherit a grant, with
// O_NOFOLLOW, so a symbolic link at the lock path is never followed, and with
// O_NONBLOCK, so that a FIFO put at the path cannot hold the opener (who
// holds the access semaphore); anything but a regular file is then refused.
// A released lock file is unlocked and its descriptor kept for the next grant
// of its label, which locks it again while it is still the library's and the
// lock path still names its file: one lookup of the path instead of an open
// and a close.
#include "file_locks.h"

#include "os/files.h"
#include "os/locks.h"
#include "partition_label.h"
#include "util/debug_log.h"
#include "util/file_identity.h"
#include "util/kept_places.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tbx::access_control {

// Ties partition locks to flock on files under /mmc1 and remembers each held descriptor with its
// label in fileLockList, a process-wide array whose slot is free while fd is -1. getFileLock finds
// a free slot, opens and locks the file, and fills the slot last; releaseLock looks the label up
// and undoes this. The two holds functions read only the list, whereas probe_lock_file asks the
// file itself and leaves the list alone. Nothing here guards the list, so calls must not overlap.
FileLockEntry fileLockList[kFileLockSlots] = {{-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}},
                                              {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}};

namespace {

constexpr std::size_t kPathSize = 512;
constexpr std::size_t kStoredLabel = 7;
constexpr mode_t kLockFileMode = 0660;
constexpr std::size_t kKeptPlaces = 4;

// The file each slot of fileLockList holds, and whether its label names the
// lock path whole (7 characters at most), so that it may be kept.
struct HeldIdentity {
    util::FileIdentity file;
    bool keepable = false;
};
HeldIdentity g_held[kFileLockSlots];

// A released lock file's descriptor, open and unlocked, and the label whose
// lock path named it.
struct KeptLockFile {
    int fd = -1; // -1: nothing kept
    util::FileIdentity file;
    char label[kLabelSize] = {};
};
util::KeptPlaces<KeptLockFile, kKeptPlaces> g_kept;

// "/mmc1/%s.img.lck" with label, cut to the buffer as snprintf cuts it
// (formatting it took more instructions than all else a grant does here).
void lock_file_path(const char *label, char (&path)[kPathSize]) noexcept {
    std::size_t length = 0;
    for (const char *part : {"/mmc1/", label, ".img.lck"}) {
        for (; *part != '\0' && length < kPathSize - 1; ++part) {
            path[length++] = *part;
        }
    }
    path[length] = '\0';
}

// The lock file at path, opened with flags and O_NONBLOCK, and its identity;
// -1 with errno EINVAL when something other than a regular file is there.
int open_lock_path(const char *path, int flags, util::FileIdentity &file) noexcept {
    util::UniqueFd fd(
        os::open(path, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, kLockFileMode));
    util::OpenFileStatus status;
    if (fd && (!util::open_file_status(fd.get(), status) || !S_ISREG(status.mode))) {
        fd.reset();
        errno = EINVAL;
    }
    file = status.identity;
    return fd.release();
}

int flock_retrying(int fd, int operation) noexcept {
    int result = 0;
    do {
        result = os::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Whether path itself (not followed) is the file of identity.
bool path_names(const char *path, const util::FileIdentity &file) noexcept {
    struct stat info {};
    return os::fstatat(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           util::FileIdentity::of(info) == file;
}

// Free slots are not skipped, so releaseLock checks fd itself.
FileLockEntry *find_slot(const char *label) noexcept {
    for (FileLockEntry &slot : fileLockList) {
        if (labels_agree(slot.partitionLabel, label, kStoredLabel)) {
            return &slot;
        }
    }
    return nullptr;
}

// Closes the kept descriptor while it is still ours (see util::FileIdentity).
void discard(KeptLockFile &kept) noexcept {
    const int fd = std::exchange(kept.fd, -1);
    if (fd >= 0 && util::descriptor_refers_to(fd, kept.file)) {
        (void)os::close(fd);
    }
}

// The descriptor kept for label while it is still ours, handed over; else
// invalid. A number that names another file now is the program's: it is
// forgotten, not closed.
util::UniqueFd take_kept(const char *label, util::FileIdentity &file) noexcept {
    const auto kept = g_kept.claim(label);
    if (!kept || kept->fd < 0 || std::strcmp(kept->label, label) != 0) {
        return {};
    }
    if (!util::descriptor_refers_to(kept->fd, kept->file)) {
        kept->fd = -1;
        return {};
    }
    file = kept->file;
    return util::UniqueFd(std::exchange(kept->fd, -1));
}

// Keeps fd, unlocked, for the next grant of label; closes it instead when
// another call uses its place just then. A descriptor kept before in its
// place is closed.
void keep(const char *label, util::UniqueFd fd, const util::FileIdentity &file) noexcept {
    const auto kept = g_kept.claim(label);
    if (!kept) {
        return;
    }
    discard(*kept);
    kept->file = file;
    std::memcpy(kept->label, label, kStoredLabel);
    kept->label[kStoredLabel] = '\0';
    kept->fd = fd.release();
}

enum class Locking { kLocked, kCannotOpen, kLockedElsewhere };

// Locks the lock file at path without waiting, through the descriptor kept
// for label or a new one, which fd then holds; nothing stays open when it
// fails (kCannotOpen with errno EINVAL: no regular file there). A kept
// descriptor is used only while path still names its file once it is
// locked; otherwise it is closed, and with it the lock, and path is opened
// anew.
Locking lock_path(const char *label, const char *path, util::UniqueFd &fd,
                  util::FileIdentity &file) noexcept {
    if (util::UniqueFd kept = take_kept(label, file); kept) {
        const bool locked = flock_retrying(kept.get(), LOCK_EX | LOCK_NB) == 0;
        if (path_names(path, file)) {
            if (!locked) {
                return Locking::kLockedElsewhere;
            }
            fd = std::move(kept);
            return Locking::kLocked;
        }
    }
    fd.reset(open_lock_path(path, O_RDWR | O_CREAT, file));
    if (!fd) {
        return Locking::kCannotOpen;
    }
    if (flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        fd.reset();
        return Locking::kLockedElsewhere;
    }
    return Locking::kLocked;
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
    util::UniqueFd fd;
    util::FileIdentity file;
    switch (lock_path(label, path, fd, file)) {
    case Locking::kLocked:
        break;
    case Locking::kCannotOpen: {
        const bool irregular = errno == EINVAL;
        TBX_LOG(log::kError, kStep, "%s: Could not open lock file %s\n", kStep, path);
        if (irregular) {
            TBX_LOG(log::kError, kStep, "%s: %s is no regular file\n", kStep, path);
        }
        return -1;
    }
    case Locking::kLockedElsewhere:
        TBX_LOG(log::kError, kStep, "%s: Could not lock file %s\n", kStep, path);
        return -1;
    }
    g_held[free_slot - fileLockList] = {file, strnlen(label, kLabelSize) <= kStoredLabel};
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
    const bool unlocked = flock_retrying(slot->fd, LOCK_UN) == 0;
    if (!unlocked) {
        TBX_LOG(log::kError, kStep, "unable to unlock %s\n", label);
    }
    // Unlocked, the descriptor is kept for the next grant of the slot's
    // label; one that did not unlock is closed, which drops the lock.
    util::UniqueFd fd(std::exchange(slot->fd, -1));
    char held_label[kLabelSize] = {};
    std::memcpy(held_label, slot->partitionLabel, kStoredLabel);
    std::memset(slot->partitionLabel, 0, kStoredLabel);
    const HeldIdentity &held = g_held[slot - fileLockList];
    if (unlocked && held.keepable) {
        keep(held_label, std::move(fd), held.file);
    }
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
    util::FileIdentity file;
    const util::UniqueFd fd(open_lock_path(path, O_RDONLY, file));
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
            (void)os::close(slot.fd);
        }
        slot = FileLockEntry{-1, {}};
    }
    g_kept.forget_all_in_child(discard);
}

void forget_kept_lock_files() noexcept {
    g_kept.forget_all(discard);
}

} // namespace tbx::access_control
