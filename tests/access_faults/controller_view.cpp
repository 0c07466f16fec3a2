// The onlooker's view of controller_view.h.
#include "controller_view.h"

#include "novra_access_control/holder_record.h"
#include "tamblirox.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace tbx::test {
namespace {

constexpr const char *kSemaphoreName = "/novraAccessSharedMemSempahore";

int segment_id() {
    // With size 0 and no IPC_CREAT this finds the segment only if it exists, so looking at the
    // table never creates it.
    return shmget(ftok("/usr/lib/libtamblirox.so.1", 100), 0, 0);
}

// The segment attached for reading while in scope (null when absent).
class SegmentView {
  public:
    SegmentView() {
        const int id = segment_id();
        // shmat reports failure as the address -1, not as null. A missing segment is given the
        // same value, so the one test below turns both cases into a null table_.
        void *address = id >= 0 ? shmat(id, nullptr, SHM_RDONLY) : reinterpret_cast<void *>(-1);
        table_ = address != reinterpret_cast<void *>(-1)
                     ? static_cast<AccessControlSharedMem *>(address)
                     : nullptr;
    }
    ~SegmentView() {
        if (table_ != nullptr) {
            shmdt(table_);
        }
    }
    // A copy would detach the same address a second time.
    SegmentView(const SegmentView &) = delete;
    SegmentView &operator=(const SegmentView &) = delete;
    AccessControlSharedMem *table() const { return table_; }

  private:
    AccessControlSharedMem *table_ = nullptr;
};

} // namespace

std::string table_entries() {
    const SegmentView view;
    if (view.table() == nullptr) {
        return "no table";
    }
    std::string shown;
    // The cap of 10 bounds the loop whatever number partCount holds.
    for (uint32_t i = 0; i < view.table()->partCount && i < 10; ++i) {
        const AccessControlEntry &entry = view.table()->entries[i];
        if (!shown.empty()) {
            shown += ' ';
        }
        // strnlen stops after 8 bytes, so a label that fills them needs no terminator. Label
        // "nvx0h" with type 1 and count 1 gives "nvx0h/1/1".
        shown.append(entry.partitionLabel, strnlen(entry.partitionLabel, 8))
            .append("/")
            .append(std::to_string(entry.accessType))
            .append("/")
            .append(std::to_string(entry.refCount));
    }
    return shown;
}

int semaphore_value() {
    sem_t *sem = sem_open(kSemaphoreName, 0);
    if (sem == SEM_FAILED) {
        return -1;
    }
    int value = -1;
    // On Linux the value is 0, never negative, while processes wait, so -1 keeps its one meaning.
    sem_getvalue(sem, &value);
    sem_close(sem);
    return value;
}

uint64_t recorded_holder() {
    const SegmentView view;
    if (view.table() == nullptr) {
        return 0;
    }
    // Read while nobody changes it: the holder is dead or stuck.
    uint64_t holder = 0;
    std::memcpy(&holder, &access_control::tail_of(*view.table()).holder, sizeof holder);
    return holder;
}

void remove_access_objects() {
    // Unlinking takes away the name only; a process that has the semaphore open keeps using the
    // old one.
    sem_unlink(kSemaphoreName);
    const int id = segment_id();
    if (id >= 0) {
        // The segment is destroyed once the last attached process has detached.
        shmctl(id, IPC_RMID, nullptr);
    }
    for (const auto &entry : std::filesystem::directory_iterator("/mmc1")) {
        if (entry.path().string().ends_with(".img.lck")) {
            std::filesystem::remove(entry.path());
        }
    }
}

} // namespace tbx::test
