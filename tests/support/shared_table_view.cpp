// The onlooker's view of shared_table_view.h.
#include "shared_table_view.h"

#include "grant_calls.h"

#include "novra_access_control/holder_record.h"
#include "tamblirox.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace tbx::test {
namespace {

// With size 0 and no IPC_CREAT this is a pure look-up: an absent segment gives -1 and is not
// created, so looking leaves the state as it was.
int segment_id() {
    return shmget(segment_key(), 0, 0);
}

// The segment attached for reading while in scope (null when absent).
class SegmentView {
  public:
    // shmat reports failure as (void *)-1, not null. A missing segment and a refused attach both
    // end as a null table_, which callers check before reading.
    SegmentView() {
        const int id = segment_id();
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

key_t segment_key() {
    // ftok mixes the file's inode and device numbers with 100, so the library must exist at this
    // path, and putting another file there can change the key.
    return ftok("/usr/lib/libtamblirox.so.1", 100);
}

std::vector<unsigned char> segment_bytes() {
    // Asking for the full size makes shmget refuse an existing segment smaller than 8192 bytes.
    const int id = shmget(segment_key(), 8192, 0);
    EXPECT_GE(id, 0);
    void *address = shmat(id, nullptr, SHM_RDONLY);
    EXPECT_NE(address, reinterpret_cast<void *>(-1));
    const auto *bytes = static_cast<const unsigned char *>(address);
    std::vector<unsigned char> copy(bytes, bytes + 8192);
    shmdt(address);
    return copy;
}

std::string table_entries() {
    const SegmentView view;
    if (view.table() == nullptr) {
        return "no table";
    }
    // The stored count is capped: 3 lists three entries, 12 lists ten.
    return entries_text(view.table()->entries, std::min<uint32_t>(view.table()->partCount, 10));
}

int named_semaphore_value() {
    sem_t *sem = sem_open(kSemaphoreName, 0);
    if (sem == SEM_FAILED) {
        return -1;
    }
    // Reads the value without waiting, so a semaphore held for good does not block the test.
    int value = -1;
    sem_getvalue(sem, &value);
    sem_close(sem);
    return value;
}

uint64_t holder_word_on_record() {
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
    // Only the name goes; a process that has the semaphore open keeps using the old one.
    sem_unlink(kSemaphoreName);
    const int id = segment_id();
    if (id >= 0) {
        // The memory lasts until the last attached process detaches, but on Linux the key stops
        // finding it at once.
        shmctl(id, IPC_RMID, nullptr);
    }
    for (const auto &entry : std::filesystem::directory_iterator("/mmc1")) {
        // Matches the suffix only: "/mmc1/nvx0r.img.lck" is removed, "/mmc1/nvx0r" stays.
        if (entry.path().string().ends_with(".img.lck")) {
            std::filesystem::remove(entry.path());
        }
    }
}

} // namespace tbx::test
