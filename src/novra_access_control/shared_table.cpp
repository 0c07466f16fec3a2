// initializeSharedMem and the exported handles of the shared access table.
// The segment "/usr/lib/libtamblirox.so.1"/100 is created by the first
// process, with mode 0660 and the group "novra" where that group exists,
// and cleared once; later processes attach it as it is.
#include "shared_table.h"

#include "access_semaphore.h"
#include "holder_record.h"
#include "table_lock.h"
#include "util/debug_log.h"
#include "util/system_accounts.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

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

// The existing segment, attached without the semaphore while waiting for it,
// only to read who holds it.
class SegmentPeek final : public TableSource {
  public:
    explicit SegmentPeek(key_t key) noexcept : key_(key) {}
    ~SegmentPeek() {
        if (address_ != nullptr) {
            shmdt(address_);
        }
    }
    SegmentPeek(const SegmentPeek &) = delete;
    SegmentPeek &operator=(const SegmentPeek &) = delete;

    AccessControlSharedMem *table() noexcept override {
        if (address_ == nullptr) {
            const int id = shmget(key_, kSegmentBytes, kSegmentMode);
            void *address = id >= 0 ? shmat(id, nullptr, 0) : nullptr;
            address_ = address != nullptr && !attach_failed(address) ? address : nullptr;
        }
        return static_cast<AccessControlSharedMem *>(address_);
    }

  private:
    key_t key_;
    void *address_ = nullptr;
};

// Group "novra" for a segment this process created; without that group the
// creator's group keeps it. False when the group could not be looked up:
// the segment would then lock the group out for good.
bool give_segment_to_novra(int id) noexcept {
    gid_t group = 0;
    const accounts::AccountLookup lookup = accounts::find_novra_group(group);
    if (lookup == accounts::AccountLookup::kFailed) {
        TBX_LOG(log::kError, kStep, "%s: error get group %d\n", kStep, errno);
        return false;
    }
    if (lookup == accounts::AccountLookup::kMissing) {
        return true;
    }
    shmid_ds settings{};
    if (shmctl(id, IPC_STAT, &settings) == 0) {
        settings.shm_perm.gid = group;
        if (shmctl(id, IPC_SET, &settings) == 0) {
            return true;
        }
    }
    TBX_LOG(log::kError, kStep, "%s: error setting group of shared memory %d\n", kStep, errno);
    return true;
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
    const key_t key = ftok(kSegmentKeyPath, kSegmentProject);
    TBX_LOG(log::kError, kStep, "%s: keyval = %d,  errno = %d\n", kStep, key, errno);
    SegmentPeek peek(key);
    TableLock lock(gAccessControlSharedMemSemaphore, kStep, peek);
    if (!lock.held()) {
        return 1;
    }
    bool created = false;
    int id = shmget(key, kSegmentBytes, kSegmentMode);
    if (id < 0) {
        id = shmget(key, kSegmentBytes, IPC_CREAT | kSegmentMode);
        if (id < 0) {
            TBX_LOG(log::kError, kStep, "%s: error obtaining shared memory %d\n", kStep, errno);
            return 1;
        }
        created = true;
        if (!give_segment_to_novra(id)) {
            // Removed while nobody has attached it, so the next call creates
            // it afresh.
            shmctl(id, IPC_RMID, nullptr);
            return 1;
        }
    }
    void *address = shmat(id, nullptr, 0);
    if (attach_failed(address)) {
        TBX_LOG(log::kError, kStep, "%s: error attaching shared memory %d\n", kStep, errno);
        return 1;
    }
    auto *table = static_cast<AccessControlSharedMem *>(address);
    lock.adopt(*table);
    if (created) {
        // Only the creator clears the table; everyone else finds the grants
        // in force.
        std::memset(table, 0, sizeof *table);
        TBX_LOG(log::kError, kStep, "%s: no loop back mounts %d\n", kStep, errno);
    }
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
    int32_t result = open_semaphore_once();
    if (result == 0) {
        result = attach_table_once();
    }
    error = pthread_mutex_unlock(&gAccessControlSharedMemMutex);
    if (error != 0) {
        errno = error;
        TBX_LOG(log::kError, kStep, "%s: error releasing lock on mutex %d\n", kStep, errno);
    }
    return result;
}

} // namespace tbx::access_control
