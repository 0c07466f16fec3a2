// The named semaphore's creation, repair and opening. Mode and group are set
// through the file's name without following a symbolic link there, so a link
// planted at that name cannot hand another file to the group.
#include "access_semaphore.h"

#include "debug_info.h"
#include "shared_table.h"
#include "util/debug_log.h"
#include "util/system_accounts.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::access_control {

namespace {

constexpr const char *kStep = "initializeSharedMem";
constexpr mode_t kCreateMode = 0774;
constexpr mode_t kFileMode = 0770;
constexpr int kOpenAttempts = 3;

int change_mode() noexcept {
    return fchmodat(AT_FDCWD, kSemaphoreFile, kFileMode, AT_SYMLINK_NOFOLLOW);
}

int change_group(gid_t group) noexcept {
    return fchownat(AT_FDCWD, kSemaphoreFile, static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW);
}

// Mode 0770 and group "novra" for the semaphore this process just created.
// A group that cannot be looked up fails the repair like a missing one.
bool repair_created() noexcept {
    const auto group = accounts::novra_group_id();
    if (!group) {
        TBX_LOG(log::kError, kStep, "%s: error get group %d\n", kStep, errno);
        return false;
    }
    if (change_mode() != 0) {
        TBX_LOG(log::kError, kStep, "%s: chmod failed, errno = %d \n", kStep, errno);
        return false;
    }
    if (change_group(*group) != 0) {
        TBX_LOG(log::kError, kStep, "%s: error chown share mem semaphore %d\n", kStep, errno);
        return false;
    }
    return true;
}

// A semaphore that cannot be given to its group is removed again, so that
// the next attempt starts afresh.
void discard_created(sem_t *sem) noexcept {
    TBX_LOG(log::kError, kStep, "%s: NVX not ready.. novra access sem not initialized \n", kStep);
    sem_close(sem);
    if (sem_unlink(kSemaphoreName) != 0) {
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

// Whether the semaphore file exists (whoever made it); one that is not 0770
// with group "novra" is repaired. It can be left with the creator's mode and
// group for good when its creator failed between making and repairing it.
bool repair_existing_when_wrong() noexcept {
    struct stat info {};
    if (fstatat(AT_FDCWD, kSemaphoreFile, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    const auto group = accounts::novra_group_id();
    if ((info.st_mode & 07777) != kFileMode || (group && info.st_gid != *group)) {
        repair_existing(group);
    }
    return true;
}

sem_t *open_existing(int &error) noexcept {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        sem_t *sem = sem_open(kSemaphoreName, 0);
        if (sem != SEM_FAILED) {
            TBX_LOG(log::kError, kStep, "%s:gAccessControlSharedMemSemaphore address: %p\n", kStep,
                    static_cast<void *>(sem));
            repair_existing_when_wrong();
            return sem;
        }
        error = errno;
        TBX_LOG(log::kError, kStep, "%s: error obtaining shared mem semaphore %d\n", kStep, error);
        print_debug_info();
        repair_existing(accounts::novra_group_id());
    }
    return nullptr;
}

} // namespace

sem_t *open_access_semaphore() noexcept {
    sem_t *sem = sem_open(kSemaphoreName, O_CREAT | O_EXCL, kCreateMode, 1);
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
    if (error == EEXIST || repair_existing_when_wrong()) {
        if (sem_t *existing = open_existing(error)) {
            return existing;
        }
    }
    TBX_LOG(log::kError, kStep, "%s: retry error obtaining shared mem semaphore %d\n", kStep,
            error);
    print_debug_info();
    return nullptr;
}

} // namespace tbx::access_control
