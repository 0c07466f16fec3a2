// initializeSharedMem and the exported handles of the shared access table.
// The segment "/usr/lib/libtamblirox.so.1"/100 is created exclusively by
// the first process, with mode 0660 and the group "novra" where that group
// exists; later processes attach it as it is, once its settings let nobody
// beyond the group in. Nothing here waits on the access semaphore: a new
// segment is empty and unused, so no lock is needed to make it, and a process
// that dies while attaching leaves nothing held.
#include "shared_table.h"

#include "access_semaphore.h"
#include "file_locks.h"
#include "holder_record.h"
#include "object_ownership.h"
#include "os/fork_handlers.h"
#include "os/shared_memory.h"
#include "process_identity.h"
#include "util/debug_log.h"
#include "util/system_accounts.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <pthread.h>

AccessControlSharedMem *gAccessControlSharedMem = nullptr;
sem_t *gAccessControlSharedMemSemaphore = nullptr;

namespace tbx::access_control {

namespace {

constexpr const char *kStep = "initializeSharedMem";
constexpr const char *kSegmentKeyPath = "/usr/lib/libtamblirox.so.1";
constexpr int kSegmentProject = 100;
constexpr int kSegmentMode = 0660;

pthread_mutex_t gAccessControlSharedMemMutex = PTHREAD_MUTEX_INITIALIZER;

// shmat's failure value, (void *)-1.
bool attach_failed(const void *address) noexcept {
    return reinterpret_cast<std::intptr_t>(address) == -1;
}

std::atomic_ref<AccessControlSharedMem *> published_table() noexcept {
    return std::atomic_ref<AccessControlSharedMem *>(gAccessControlSharedMem);
}

// A child made by fork starts with the attachment as its parent left it,
// but holds none of its parent's lock files and is a process of its own.
void before_fork() noexcept {
    pthread_mutex_lock(&gAccessControlSharedMemMutex);
}
void after_fork_in_parent() noexcept {
    pthread_mutex_unlock(&gAccessControlSharedMemMutex);
}
void after_fork_in_child() noexcept {
    pthread_mutex_unlock(&gAccessControlSharedMemMutex);
    forget_current_process();
    forget_inherited_lock_files();
}

constexpr os::ForkHandlers kForkHandlers{before_fork, after_fork_in_parent, after_fork_in_child};

// Called with gAccessControlSharedMemMutex held.
bool fork_handlers_registered() noexcept {
    static bool registered = false;
    if (!registered) {
        registered = os::handle_forks(os::ForkParty::kAccessTable, kForkHandlers);
        if (!registered) {
            TBX_LOG(log::kError, kStep, "%s: error registering fork handlers %d\n", kStep, errno);
        }
    }
    return registered;
}

// The group "novra"; nullopt in found when there is none. False when the
// group database could not be read: a segment made or repaired then would
// shut the group out.
bool look_up_novra(std::optional<gid_t> &found) noexcept {
    gid_t group = 0;
    switch (accounts::find_novra_group(group)) {
    case accounts::AccountLookup::kFound:
        found = group;
        return true;
    case accounts::AccountLookup::kMissing:
        found = std::nullopt;
        return true;
    case accounts::AccountLookup::kFailed:
        break;
    }
    TBX_LOG(log::kError, kStep, "%s: error get group %d\n", kStep, errno);
    return false;
}

// Group "novra" for a segment this process created; without that group the
// creator's group keeps it.
void give_segment_to_novra(int id, std::optional<gid_t> novra) noexcept {
    if (!novra) {
        return;
    }
    shmid_ds settings{};
    if (os::shmctl(id, IPC_STAT, &settings) == 0) {
        settings.shm_perm.gid = *novra;
        if (os::shmctl(id, IPC_SET, &settings) == 0) {
            return;
        }
    }
    TBX_LOG(log::kError, kStep, "%s: error setting group of shared memory %d\n", kStep, errno);
}

// Whether a segment that another process made may be used: it lets nobody
// beyond the group "novra" in, or this process could set it so.
ObjectUse settle_segment(int id, std::optional<gid_t> novra) noexcept {
    shmid_ds settings{};
    if (os::shmctl(id, IPC_STAT, &settings) != 0) {
        TBX_LOG(log::kError, kStep, "%s: error obtaining shared memory %d\n", kStep, errno);
        return ObjectUse::kRefuse;
    }
    const ObjectSettings found{settings.shm_perm.uid, settings.shm_perm.gid,
                               static_cast<mode_t>(settings.shm_perm.mode & 0777)};
    return settle_object(kStep, "shared mem segment", found, novra, kSegmentMode,
                         [id, &settings](const ObjectSettings &wanted) {
                             settings.shm_perm.uid = wanted.owner;
                             settings.shm_perm.gid = wanted.group;
                             settings.shm_perm.mode = wanted.mode;
                             return os::shmctl(id, IPC_SET, &settings) == 0;
                         });
}

int32_t open_semaphore_once() noexcept {
    if (gAccessControlSharedMemSemaphore != nullptr) {
        return 0;
    }
    sem_t *sem = open_access_semaphore();
    if (sem == nullptr) {
        return 1;
    }
    gAccessControlSharedMemSemaphore = sem;
    return 0;
}

int32_t attach_table_once() noexcept {
    if (published_table().load(std::memory_order_relaxed) != nullptr) {
        return 0;
    }
    const key_t key = os::ftok(kSegmentKeyPath, kSegmentProject);
    const int key_error = errno;
    TBX_LOG(log::kError, kStep, "%s: keyval = %d,  errno = %d\n", kStep, key, key_error);
    if (key == -1) {
        char cause[128];
        TBX_LOG(log::kError, kStep,
                "%s: no key from %s (%s): the library must be installed at that path for all "
                "processes to share one access table\n",
                kStep, kSegmentKeyPath, strerror_r(key_error, cause, sizeof cause));
    }
    std::optional<gid_t> novra;
    if (!look_up_novra(novra)) {
        return 1;
    }
    bool created = false;
    int id = os::shmget(key, kSegmentBytes, kSegmentMode);
    if (id < 0 && errno == ENOENT) {
        id = os::shmget(key, kSegmentBytes, IPC_CREAT | IPC_EXCL | kSegmentMode);
        created = id >= 0;
        if (!created && errno == EEXIST) {
            id = os::shmget(key, kSegmentBytes, kSegmentMode); // made by another process just now
        }
    }
    if (id < 0) {
        TBX_LOG(log::kError, kStep, "%s: error obtaining shared memory %d\n", kStep, errno);
        return 1;
    }
    if (!created) {
        switch (settle_segment(id, novra)) {
        case ObjectUse::kUse:
            break;
        case ObjectUse::kRefuse:
            return 1;
        case ObjectUse::kRemake:
            // Those attached keep the old one until they detach.
            (void)os::shmctl(id, IPC_RMID, nullptr);
            id = os::shmget(key, kSegmentBytes, IPC_CREAT | IPC_EXCL | kSegmentMode);
            created = id >= 0;
            if (!created) {
                TBX_LOG(log::kError, kStep, "%s: error obtaining shared memory %d\n", kStep, errno);
                return 1;
            }
            break;
        }
    }
    if (created) {
        give_segment_to_novra(id, novra);
    }
    void *address = os::shmat(id, nullptr, 0);
    if (attach_failed(address)) {
        TBX_LOG(log::kError, kStep, "%s: error attaching shared memory %d\n", kStep, errno);
        return 1;
    }
    auto *table = static_cast<AccessControlSharedMem *>(address);
    if (created) {
        // A new segment is all zero: the table starts empty, and only its
        // creator says so. Everyone else finds the grants in force.
        TBX_LOG(log::kError, kStep, "%s: no loop back mounts %d\n", kStep, errno);
    }
    claim_tail(*table);
    published_table().store(table, std::memory_order_release);
    return 0;
}

} // namespace

AccessControlSharedMem *attached_table() noexcept {
    return published_table().load(std::memory_order_acquire);
}

int32_t initializeSharedMem() noexcept {
    int error = pthread_mutex_lock(&gAccessControlSharedMemMutex);
    if (error != 0) {
        errno = error;
        TBX_LOG(log::kError, kStep, "%s: error obtaining lock on mutex %d\n", kStep, errno);
        TBX_LOG(log::kError, kStep, "%s: gAccessControlSharedMemSemaphore address: %p\n", kStep,
                static_cast<void *>(gAccessControlSharedMemSemaphore));
        return 1;
    }
    TBX_LOG(log::kError, kStep, "%s: obtained lock on mutex\n", kStep);
    int32_t result = fork_handlers_registered() ? 0 : 1;
    if (result == 0) {
        result = open_semaphore_once();
    }
    if (result == 0) {
        result = attach_table_once();
    }
    if (result == 0 && own_slot_untried()) {
        std::optional<gid_t> novra;
        if (look_up_novra(novra)) {
            take_own_slot(novra);
        }
    }
    error = pthread_mutex_unlock(&gAccessControlSharedMemMutex);
    if (error != 0) {
        errno = error;
        TBX_LOG(log::kError, kStep, "%s: error releasing lock on mutex %d\n", kStep, errno);
    }
    return result;
}

} // namespace tbx::access_control
