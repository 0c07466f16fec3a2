// The named semaphore's creation, repair and opening. Mode, owner and group
// are set through the file's name without following a symbolic link there,
// so a link planted at that name cannot hand another file to the group.
#include "access_semaphore.h"

#include "debug_info.h"
#include "object_ownership.h"
#include "os/files.h"
#include "os/semaphores.h"
#include "shared_table.h"
#include "util/debug_log.h"
#include "util/mode_no_follow.h"
#include "util/system_accounts.h"

#include <cerrno>
#include <optional>

namespace tbx::access_control {

namespace {

constexpr const char *kStep = "initializeSharedMem";
constexpr mode_t kCreateMode = 0774;
constexpr mode_t kFileMode = 0770;
constexpr int kOpenAttempts = 3;

bool file_status(struct stat &info) noexcept {
    return os::fstatat(AT_FDCWD, kSemaphoreFile, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

int change_mode() noexcept {
    return util::chmod_no_follow(kSemaphoreFile, kFileMode);
}

int change_group(gid_t group) noexcept {
    return os::fchownat(AT_FDCWD, kSemaphoreFile, static_cast<uid_t>(-1), group,
                        AT_SYMLINK_NOFOLLOW);
}

// Whether a process that opened the new semaphore meanwhile has already
// given it the mode and group that this one failed to set (errno stays).
bool repaired_meanwhile(gid_t group) noexcept {
    const int error = errno;
    struct stat info {};
    const bool repaired =
        file_status(info) && (info.st_mode & 07777) == kFileMode && info.st_gid == group;
    errno = error;
    return repaired;
}

// Mode 0770 and group "novra" for the semaphore this process just created.
// A group that cannot be looked up fails the repair like a missing one.
bool repair_created() noexcept {
    const auto group = accounts::novra_group_id();
    if (!group) {
        TBX_LOG(log::kError, kStep, "%s: error get group %d\n", kStep, errno);
        return false;
    }
    if (change_mode() != 0 && !repaired_meanwhile(*group)) {
        TBX_LOG(log::kError, kStep, "%s: chmod failed, errno = %d \n", kStep, errno);
        return false;
    }
    if (change_group(*group) != 0 && !repaired_meanwhile(*group)) {
        TBX_LOG(log::kError, kStep, "%s: error chown share mem semaphore %d\n", kStep, errno);
        return false;
    }
    return true;
}

// A semaphore that cannot be given to its group is removed again, so that
// the next attempt starts afresh.
void discard_created(sem_t *sem) noexcept {
    TBX_LOG(log::kError, kStep, "%s: NVX not ready.. novra access sem not initialized \n", kStep);
    (void)os::close_named_semaphore(sem);
    if (os::unlink_named_semaphore(kSemaphoreName) != 0) {
        TBX_LOG(log::kError, kStep, "%s: error sem_unlink %d\n", kStep, errno);
    }
}

// Gives the existing semaphore the group and mode it should have, which
// helps where this process may change the file.
void repair_existing(std::optional<gid_t> group) noexcept {
    if (group) {
        if (change_group(*group) != 0) {
            TBX_LOG(log::kError, kStep, "%s: retry error chown grp %d\n", kStep, errno);
        }
    }
    if (change_mode() != 0) {
        TBX_LOG(log::kError, kStep, "%s: retry chmod failed, errno = %d \n", kStep, errno);
    }
}

bool write_settings(const ObjectSettings &settings) noexcept {
    return os::fchownat(AT_FDCWD, kSemaphoreFile, settings.owner, settings.group,
                        AT_SYMLINK_NOFOLLOW) == 0 &&
           util::chmod_no_follow(kSemaphoreFile, settings.mode) == 0;
}

// The opened semaphore's file must be one: a file too short to hold a
// semaphore would end the process at its first wait. One that others may
// use is repaired or refused; one left with its creator's mode and group
// (its creator failed between making and repairing it) is repaired where
// this process may.
ObjectUse settle_opened() noexcept {
    struct stat info {};
    if (!file_status(info)) {
        return ObjectUse::kUse; // removed since it was opened: the handle still works
    }
    if (!S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(sizeof(sem_t))) {
        TBX_LOG(log::kError, kStep, "%s: %s is no semaphore (mode %o, %lld bytes): not used\n",
                kStep, kSemaphoreFile, static_cast<unsigned>(info.st_mode),
                static_cast<long long>(info.st_size));
        return ObjectUse::kRefuse;
    }
    const ObjectSettings found{info.st_uid, info.st_gid, info.st_mode & 07777};
    return settle_object(kStep, "shared mem semaphore", found, accounts::novra_group_id(),
                         kFileMode, write_settings);
}

enum class Opened { kUsable, kRefused, kRemade, kFailed };

// The existing semaphore, opened in up to 3 attempts.
Opened open_existing(sem_t *&sem, int &error) noexcept {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        sem = os::open_named_semaphore(kSemaphoreName, 0);
        if (sem != SEM_FAILED) {
            TBX_LOG(log::kError, kStep, "%s:gAccessControlSharedMemSemaphore address: %p\n", kStep,
                    static_cast<void *>(sem));
            const ObjectUse use = settle_opened();
            if (use == ObjectUse::kUse) {
                return Opened::kUsable;
            }
            (void)os::close_named_semaphore(sem);
            if (use == ObjectUse::kRemake) {
                (void)os::unlink_named_semaphore(kSemaphoreName);
                return Opened::kRemade;
            }
            return Opened::kRefused;
        }
        error = errno;
        TBX_LOG(log::kError, kStep, "%s: error obtaining shared mem semaphore %d\n", kStep, error);
        print_debug_info();
        repair_existing(accounts::novra_group_id());
    }
    return Opened::kFailed;
}

} // namespace

namespace {

// Creates the semaphore, or opens the one there; kRemade when the one there
// was an outsider's and is gone, so that the caller makes it again.
sem_t *create_or_open(bool &remade) noexcept {
    remade = false;
    sem_t *sem = os::open_named_semaphore(kSemaphoreName, O_CREAT | O_EXCL, kCreateMode, 1);
    if (sem != SEM_FAILED) {
        TBX_LOG(log::kError, kStep, "%s: obtained(created) shared mem semaphore %d\n", kStep,
                errno);
        if (repair_created()) {
            return sem;
        }
        discard_created(sem);
        return nullptr;
    }
    int error = errno;
    // glibc can fail (for lack of memory) after it has made the file; the
    // semaphore is then there to be opened like any existing one.
    struct stat info {};
    if (error == EEXIST || file_status(info)) {
        switch (open_existing(sem, error)) {
        case Opened::kUsable:
            return sem;
        case Opened::kRefused:
            return nullptr;
        case Opened::kRemade:
            remade = true;
            return nullptr;
        case Opened::kFailed:
            break;
        }
    }
    TBX_LOG(log::kError, kStep, "%s: retry error obtaining shared mem semaphore %d\n", kStep,
            error);
    print_debug_info();
    return nullptr;
}

} // namespace

sem_t *open_access_semaphore() noexcept {
    bool remade = false;
    sem_t *sem = create_or_open(remade);
    // Once: an outsider who plants it again meanwhile is refused.
    return remade ? create_or_open(remade) : sem;
}

} // namespace tbx::access_control
