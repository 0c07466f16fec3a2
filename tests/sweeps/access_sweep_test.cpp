// Allocation-failure sweeps of the component access control: grants of
// both kinds (a new entry and sharing one), the listing and the
// diagnostics (a release allocates nothing); and the first call of a process, which creates the
// named semaphore and the shared segment. Refused grants must leave the table, the holder record,
// the lock files and the semaphore as they were.
#include "allocation_sweep.h"
#include "controller_base.h"
#include "fault_injection.h"

#include "tamblirox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbx::test {
namespace {

constexpr uint32_t kReadOnly = 0;
constexpr uint32_t kReadWrite = 1;

struct Results {
    char *root = nullptr;
    int32_t result = 0;
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
};
Results g;

void start() {
    g = Results{};
    start_controller();
}

void start_with_grant(const char *label, uint32_t type) {
    start();
    char *root = GetCompAccess(label, nullptr, type);
    ASSERT_NE(root, nullptr);
    std::free(root);
}

void stop() {
    g = Results{};
    stop_controller();
}

Ends granted(const char *expected) {
    if (g.root == nullptr) {
        return Ends::kAsBefore;
    }
    EXPECT_STREQ(g.root, expected);
    std::free(g.root);
    return Ends::kAsSucceeded;
}

const SweepRow kRows[] = {
    {"GetCompAccess read-only new entry", start,
     [] { g.root = GetCompAccess("nvx0r", nullptr, kReadOnly); },
     [] { return granted("/mmc1/nvx0r"); }, stop, nullptr},
    {"GetCompAccess read-only sharing an entry", [] { start_with_grant("nvx0r", kReadOnly); },
     [] { g.root = GetCompAccess("NVX0R", nullptr, kReadOnly); },
     [] { return granted("/mmc1/nvx0r"); }, stop, nullptr},
    {"GetCompAccess read-write", start,
     [] { g.root = GetCompAccess("nvx0w", nullptr, kReadWrite); },
     [] { return granted("/mmc1/nvx0w"); }, stop, nullptr},
    {"GetMountedPartitions",
     [] {
         start_with_grant("nvx0r", kReadOnly);
         char *root = GetCompAccess("nvx0w", nullptr, kReadWrite);
         ASSERT_NE(root, nullptr);
         std::free(root);
     },
     [] { g.result = GetMountedPartitions(&g.entries, &g.count); },
     [] {
         if (g.result != 0) {
             EXPECT_EQ(g.result, 1);
             EXPECT_EQ(g.entries, nullptr);
             return Ends::kAsBefore;
         }
         EXPECT_EQ(g.count, 2u);
         EXPECT_STREQ(g.entries[1].partitionLabel, "nvx0w");
         std::free(g.entries);
         return Ends::kAsSucceeded;
     },
     stop, nullptr},
    {"printDebugInfo", start, [] { g.result = printDebugInfo(); },
     [] { return g.result == 0 ? Ends::kAsSucceeded : Ends::kAsBefore; }, stop, nullptr},
};

INSTANTIATE_TEST_SUITE_P(AccessControl, AllocationSweep, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return row_name(info.param); });

// ---- The first call of a process ----

constexpr const char *kSemaphoreName = "/novraAccessSharedMemSempahore";
constexpr const char *kSemaphoreFile = "/dev/shm/sem.novraAccessSharedMemSempahore";

key_t segment_key() {
    return ftok("/usr/lib/libtamblirox.so.1", 100);
}

// What a process that attaches finds on the controller: the semaphore's
// file with its mode and group, and the segment.
std::string controller_objects() {
    std::string shown;
    struct stat info {};
    if (stat(kSemaphoreFile, &info) == 0) {
        shown += "semaphore mode " + std::to_string(info.st_mode & 07777) + " gid " +
                 std::to_string(info.st_gid) + "\n";
    }
    const int id = shmget(segment_key(), 0, 0);
    if (id >= 0) {
        shmid_ds settings{};
        shmctl(id, IPC_STAT, &settings);
        shown += "segment mode " + std::to_string(settings.shm_perm.mode & 0777) + " gid " +
                 std::to_string(settings.shm_perm.gid) + " size " +
                 std::to_string(settings.shm_segsz) + "\n";
    }
    return shown;
}

void remove_controller_objects() {
    sem_unlink(kSemaphoreName);
    const int id = shmget(segment_key(), 0, 0);
    if (id >= 0) {
        shmctl(id, IPC_RMID, nullptr);
    }
}

// LeakSanitizer's check, when the program has it.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

// How the first grant of a new child went.
enum FirstGrant {
    kGranted = 0,      // granted although the armed allocation failed
    kRefused = 1,      // refused: the armed allocation failed
    kClean = 2,        // granted, and no allocation failed
    kRefusedClean = 3, // refused although no allocation failed
    kLeaked = 4,
};

// In a new child, which has never attached: the first grant with
// allocation n failing (none for 0), released again when granted.
int first_grant_in_child(std::size_t n) {
    const pid_t child = fork();
    if (child == 0) {
        // The C library's first account look-up of a process sets up its
        // name service state; glibc 2.36 dereferences null when that
        // allocation fails (nss_database.c:402), in any program. Made here
        // before arming, so that the sweep looks at the library's own.
        (void)getgrnam("novra");
        bool fired = false;
        char *root = nullptr;
        {
            AllocationFailure failure(n);
            root = GetCompAccess("nvx0f", nullptr, kReadWrite);
            fired = failure.fired();
        }
        const bool ok = root != nullptr && std::strcmp(root, "/mmc1/nvx0f") == 0;
        if (ok) {
            ReleaseCompAccess("nvx0f", nullptr);
        }
        std::free(root);
        if (__lsan_do_recoverable_leak_check != nullptr &&
            __lsan_do_recoverable_leak_check() != 0) {
            _exit(kLeaked);
        }
        _exit((ok ? kGranted : kRefused) + (fired ? 0 : kClean));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(AllocationSweepFirstCall, leaves_no_objects_or_those_a_clean_first_call_makes) {
    if (gAccessControlSharedMem != nullptr) {
        GTEST_SKIP() << "needs a process that has never attached (run it alone)";
    }
    remove_controller_objects();
    ASSERT_EQ(first_grant_in_child(0), kClean);
    const std::string created = controller_objects();
    ASSERT_NE(created, "");
    std::size_t points = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        remove_controller_objects();
        const int status = first_grant_in_child(n);
        if (status == kClean) {
            break;
        }
        ASSERT_TRUE(status == kGranted || status == kRefused) << "child ended with " << status;
        ++points;
        // A failed first call may leave nothing, or the objects a clean one
        // makes; either way the next process attaches and is granted.
        const std::string left = controller_objects();
        if (status == kGranted || !left.empty()) {
            EXPECT_EQ(left, created)
                << "left by the call, which was " << (status == kGranted ? "granted" : "refused");
        }
        EXPECT_EQ(first_grant_in_child(0) & ~kClean, kGranted) << "after:\n" << left;
        EXPECT_EQ(controller_objects(), created);
    }
    remove_controller_objects();
    RecordProperty("failure_points", static_cast<int>(points));
    std::printf("sweep first GetCompAccess of a process: %zu failure points\n", points);
}

} // namespace
} // namespace tbx::test
