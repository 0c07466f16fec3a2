// Attaching to the shared access table: who creates the semaphore and the
// segment, their modes and group, what happens when either cannot be had,
// and the table's bytes as processes of other code read them.
#include "attached_table.h"
#include "captured_log.h"
#include "child_bodies.h"
#include "child_process.h"
#include "controller_accounts.h"
#include "fault_points.h"
#include "grant_calls.h"
#include "shared_table_view.h"
#include "tamblirox.h"
#include "test_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

constexpr const char *kInit = "initializeSharedMem";

shmid_ds segment_settings() {
    shmid_ds settings{};
    EXPECT_EQ(shmctl(shmget(segment_key(), 0, 0), IPC_STAT, &settings), 0);
    return settings;
}

TEST(AccessTable, first_process_creates_semaphore_and_segment_for_group_novra) {
    EXPECT_TRUE(mounted().empty());
    EXPECT_EQ(count_logged(kInit, "initializeSharedMem: obtained(created) shared mem semaphore "),
              1u);
    EXPECT_EQ(count_logged(kInit, "initializeSharedMem: no loop back mounts "), 1u);

    struct stat file {};
    ASSERT_EQ(stat(kSemaphoreFile, &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0770u);
    EXPECT_EQ(file.st_gid, novra_gid());
    EXPECT_EQ(semaphore_value(), 1);

    const shmid_ds segment = segment_settings();
    EXPECT_EQ(segment.shm_perm.mode & 0777, 0660u);
    EXPECT_EQ(segment.shm_perm.gid, novra_gid());
    EXPECT_EQ(segment.shm_segsz, 8192u);
}

TEST(AccessTable, later_calls_only_take_the_mutex) {
    EXPECT_TRUE(mounted().empty());
    clear_log();
    EXPECT_TRUE(mounted().empty());
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << log_text();
    EXPECT_EQ(count_logged(kInit, "initializeSharedMem: obtained lock on mutex\n"), 1u);
}

TEST(AccessTable, without_group_novra_the_created_semaphore_is_removed_every_time) {
    remove_novra_group();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(GetCompAccess("nvx0a", nullptr, 0), nullptr);
        EXPECT_EQ(count_logged(kInit, "initializeSharedMem: error get group "),
                  static_cast<std::size_t>(attempt));
        EXPECT_EQ(count_logged(kInit, "initializeSharedMem: NVX not ready.. novra access sem not "
                                      "initialized \n"),
                  static_cast<std::size_t>(attempt));
        EXPECT_FALSE(path_exists(kSemaphoreFile));
        EXPECT_EQ(gAccessControlSharedMemSemaphore, nullptr);
    }
    EXPECT_EQ(ReleaseCompAccess("nvx0a", nullptr), 1);
}

TEST(AccessTable, without_group_novra_a_new_segment_keeps_the_creators_group) {
    sem_t *existing = sem_open(kSemaphoreName, O_CREAT, 0770, 1);
    ASSERT_NE(existing, SEM_FAILED);
    remove_novra_group();
    EXPECT_TRUE(mounted().empty());
    const shmid_ds segment = segment_settings();
    EXPECT_EQ(segment.shm_perm.mode & 0777, 0660u);
    EXPECT_EQ(segment.shm_perm.gid, getgid());
}

// A creator that failed between making the file and repairing it leaves it
// with its own mode and group; the next opener repairs it.
TEST(AccessTable, opener_repairs_a_semaphore_left_with_the_creators_mode_and_group) {
    sem_t *existing = sem_open(kSemaphoreName, O_CREAT | O_EXCL, 0754, 1);
    ASSERT_NE(existing, SEM_FAILED);
    ASSERT_EQ(chmod(kSemaphoreFile, 0754), 0);
    ASSERT_NE(getgid(), novra_gid());
    EXPECT_TRUE(mounted().empty());
    struct stat file {};
    ASSERT_EQ(stat(kSemaphoreFile, &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0770u);
    EXPECT_EQ(file.st_gid, novra_gid());
    sem_close(existing);
}

// A group database that cannot be read is no missing group: the new segment
// is removed and the call fails, so that no segment keeps the wrong group.
TEST(AccessTable, unreadable_group_database_removes_the_new_segment) {
    sem_t *existing = sem_open(kSemaphoreName, O_CREAT, 0770, 1);
    ASSERT_NE(existing, SEM_FAILED);
    ASSERT_EQ(chown(kSemaphoreFile, static_cast<uid_t>(-1), novra_gid()), 0);
    Child starved([](Channel &) {
        bool refused = false;
        {
            CallFailure failure(FailingCall::kGetgrnam, EIO);
            refused = GetCompAccess("nvx0a", nullptr, 0) == nullptr;
        }
        return child_result(refused &&
                            count_logged(kInit, "initializeSharedMem: error get group ") == 1 &&
                            gAccessControlSharedMem == nullptr && shmget(segment_key(), 0, 0) < 0);
    });
    EXPECT_EQ(starved.wait(), 0);
    EXPECT_TRUE(mounted().empty());
    EXPECT_EQ(segment_settings().shm_perm.gid, novra_gid());
    sem_close(existing);
}

TEST(AccessTable, a_semaphore_that_cannot_be_repaired_is_removed) {
    {
        CallFailure failure(FailingCall::kFchmodat, EPERM);
        EXPECT_EQ(GetCompAccess("nvx0a", nullptr, 0), nullptr);
    }
    EXPECT_EQ(count_logged(kInit, "initializeSharedMem: chmod failed, errno = 1 \n"), 1u);
    EXPECT_FALSE(path_exists(kSemaphoreFile));

    // A creator outside the group may not give the file to it.
    Child outsider([](Channel &) {
        become_user(1000, 1000, {});
        const bool refused = GetCompAccess("nvx0a", nullptr, 0) == nullptr;
        return child_result(
            refused &&
            count_logged(kInit, "initializeSharedMem: error chown share mem semaphore 1\n") == 1 &&
            !path_exists(kSemaphoreFile));
    });
    EXPECT_EQ(outsider.wait(), 0);

    // When even the removal fails, the next process finds the semaphore.
    remove_novra_group();
    {
        CallFailure failure(FailingCall::kSemUnlink, EACCES);
        EXPECT_EQ(GetCompAccess("nvx0a", nullptr, 0), nullptr);
    }
    EXPECT_EQ(count_logged(kInit, "initializeSharedMem: error sem_unlink 13\n"), 1u);
    EXPECT_TRUE(path_exists(kSemaphoreFile));
}

// How often each step of failing to open the existing semaphore was logged:
// the attempts, the two repairs, the final refusal, and the diagnostics.
std::string opening_failures() {
    std::string counts;
    for (const char *text :
         {"error obtaining shared mem semaphore 13\n", "retry error chown grp 1\n",
          "retry chmod failed, errno = 1 \n", "retry error obtaining shared mem semaphore 13\n"}) {
        counts += std::to_string(count_logged(kInit, std::string(kInit) + ": " + text)) + " ";
    }
    return counts + std::to_string(count_logged("printDebugInfo", "printDebugInfo: Process Name "));
}

TEST(AccessTable, members_of_novra_use_the_table_and_others_are_refused) {
    const gid_t novra = novra_gid();
    auto as_user = [](uid_t uid, gid_t gid, const std::vector<gid_t> &groups) {
        return [=](Channel &c) {
            c.receive(); // the table exists
            become_user(uid, gid, groups);
            char *root = GetCompAccess("nvx0a", nullptr, 0);
            c.send(root != nullptr ? root : "refused");
            std::free(root);
            c.send(opening_failures());
            return 0;
        };
    };
    Child member(as_user(1000, novra, {novra}));
    Child outsider(as_user(1001, 1001, {}));
    ASSERT_TRUE(granted("nvx0b", 0));

    member.send("go");
    EXPECT_EQ(member.receive(), "/mmc1/nvx0a");
    EXPECT_EQ(member.receive(), "0 0 0 0 0");
    outsider.send("go");
    EXPECT_EQ(outsider.receive(), "refused");
    // Three opening attempts, each with a repair that may not change the
    // file, then the diagnostics a fourth time.
    EXPECT_EQ(outsider.receive(), "3 3 3 1 4");
    EXPECT_EQ(member.wait(), 0);
    EXPECT_EQ(outsider.wait(), 0);
    EXPECT_EQ(mounted(),
              (std::vector<Grant>{{"nvx0b", "/mmc1/nvx0b", 0, 1}, {"nvx0a", "/mmc1/nvx0a", 0, 1}}));
}

TEST(AccessTable, a_semaphore_that_can_neither_be_created_nor_found_fails_the_call) {
    Child starved([](Channel &) {
        const int lowest = dup(0);
        close(lowest);
        const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
        setrlimit(RLIMIT_NOFILE, &limit);
        const bool refused = GetCompAccess("nvx0a", nullptr, 0) == nullptr;
        return child_result(refused &&
                            count_logged(kInit, "initializeSharedMem: retry error obtaining shared "
                                                "mem semaphore 24\n") == 1 &&
                            count_logged("printDebugInfo", "printDebugInfo: Process Name ") == 1);
    });
    EXPECT_EQ(starved.wait(), 0);
}

TEST(AccessTable, a_segment_that_cannot_be_had_fails_the_call_and_posts_the_semaphore) {
    // A smaller segment under the key can be neither looked up nor created
    // at 8192 bytes.
    const int small = shmget(segment_key(), 100, IPC_CREAT | 0600);
    ASSERT_GE(small, 0);
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(GetMountedPartitions(&entries, &count), 1);
    EXPECT_EQ(count_logged(kInit, "initializeSharedMem: error obtaining shared memory 22\n"), 1u);
    EXPECT_EQ(gAccessControlSharedMem, nullptr);
    EXPECT_EQ(semaphore_value(), 1);

    ASSERT_EQ(shmctl(small, IPC_RMID, nullptr), 0);
    EXPECT_TRUE(mounted().empty());
}

class AttachFailure : public testing::TestWithParam<bool> {};

TEST_P(AttachFailure, leaves_the_table_unattached_and_the_semaphore_free) {
    const bool segment_exists = GetParam();
    if (segment_exists) {
        ASSERT_GE(shmget(segment_key(), 8192, IPC_CREAT | 0660), 0);
    }
    {
        CallFailure failure(FailingCall::kShmat, ENOMEM);
        EXPECT_EQ(GetCompAccess("nvx0a", nullptr, 0), nullptr);
    }
    EXPECT_EQ(count_logged(kInit, "initializeSharedMem: error attaching shared memory 12\n"), 1u);
    EXPECT_EQ(gAccessControlSharedMem, nullptr);
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_TRUE(granted("nvx0a", 0));
}

INSTANTIATE_TEST_SUITE_P(AccessTable, AttachFailure, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "existing_segment" : "new_segment";
                         });

TEST(AccessTable, two_first_processes_end_up_with_one_semaphore) {
    Child creator([](Channel &c) {
        c.pause_at(Call::kLog, "obtained(created) shared mem semaphore");
        return child_result(granted("nvx0a", 0));
    });
    ASSERT_TRUE(creator.await_event('P'));
    Child opener([](Channel &) {
        return child_result(
            granted("nvx0b", 0) &&
            count_logged(kInit, "initializeSharedMem:gAccessControlSharedMemSemaphore address: ") ==
                1);
    });
    EXPECT_EQ(opener.wait(), 0);
    creator.resume();
    EXPECT_EQ(creator.wait(), 0);

    struct stat file {};
    ASSERT_EQ(stat(kSemaphoreFile, &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0770u);
    // Both grants went to one table, and both processes have ended.
    const std::vector<Grant> grants = mounted();
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].label, "nvx0b");
    EXPECT_EQ(grants[1].label, "nvx0a");
}

TEST(AccessTable, table_bytes_follow_the_shared_layout) {
    ASSERT_TRUE(granted("NVX0Ab", 0));
    ASSERT_TRUE(granted("nvx0cd", 1));
    ASSERT_TRUE(granted("nvx0ab", 0));

    const std::vector<unsigned char> bytes = segment_bytes();
    auto u32 = [&](std::size_t offset) {
        uint32_t value = 0;
        std::memcpy(&value, &bytes[offset], 4);
        return value;
    };
    auto text = [&](std::size_t offset, std::size_t size) {
        return std::string(reinterpret_cast<const char *>(&bytes[offset]), size);
    };
    EXPECT_EQ(u32(0), 2u);
    const std::size_t first = 4;
    const std::size_t second = 4 + 288;
    EXPECT_TRUE(
        std::all_of(&bytes[first], &bytes[first + 208], [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(text(first + 208, 64), std::string("/mmc1/NVX0Ab") + std::string(52, '\0'));
    EXPECT_EQ(text(first + 272, 8), std::string("NVX0Ab\0\0", 8));
    EXPECT_EQ(u32(first + 280), 0u);
    EXPECT_EQ(u32(first + 284), 2u);
    EXPECT_EQ(text(second + 208, 64), std::string("/mmc1/nvx0cd") + std::string(52, '\0'));
    EXPECT_EQ(text(second + 272, 8), std::string("nvx0cd\0\0", 8));
    EXPECT_EQ(u32(second + 280), 1u);
    EXPECT_EQ(u32(second + 284), 1u);
    EXPECT_TRUE(
        std::all_of(&bytes[4 + 2 * 288], &bytes[2884], [](unsigned char b) { return b == 0; }));

    // The copies handed out are the entries byte for byte.
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(GetMountedPartitions(&entries, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::memcmp(entries, &bytes[4], 2 * 288), 0);
    std::free(entries);

    // The library's own record begins after the table, on an 8-byte boundary.
    uint64_t header = 0;
    std::memcpy(&header, &bytes[2888], 8);
    EXPECT_EQ(header, access_control::kTailHeader);
    EXPECT_TRUE(std::all_of(&bytes[2884], &bytes[2888], [](unsigned char b) { return b == 0; }));
}

// Without the library at its fixed path there is no key: the line that says
// so stands beside the "keyval" line, and the table is attached under the
// key ftok gave (-1), which other processes of the same kind find too.
TEST(AccessTable, a_library_missing_at_its_fixed_path_is_named_in_the_log) {
    ASSERT_EQ(rename("/usr/lib/libtamblirox.so.1", "/usr/lib/libtamblirox.so.1.moved"), 0);
    EXPECT_TRUE(granted("nvx0a", 0));
    ASSERT_EQ(rename("/usr/lib/libtamblirox.so.1.moved", "/usr/lib/libtamblirox.so.1"), 0);
    const std::vector<std::string> lines = log_lines();
    const auto keyval = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find(".initializeSharedMem: initializeSharedMem: keyval = -1,  errno = 2\n") !=
               std::string::npos;
    });
    ASSERT_NE(keyval, lines.end()) << log_text();
    ASSERT_NE(keyval + 1, lines.end());
    EXPECT_NE((keyval + 1)
                  ->find(".initializeSharedMem: initializeSharedMem: no key from "
                         "/usr/lib/libtamblirox.so.1 (No such file or directory): the "
                         "library must be installed at that path for all processes to "
                         "share one access table\n"),
              std::string::npos)
        << *(keyval + 1);
    EXPECT_GE(shmget(static_cast<key_t>(-1), 0, 0), 0);
}

// A file at the semaphore's name that is too short to be one would end the
// process at its first wait; it is refused instead.
TEST(AccessTable, a_file_that_is_no_semaphore_is_refused) {
    const int fd = open(kSemaphoreFile, O_CREAT | O_EXCL | O_WRONLY, 0660);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chown(kSemaphoreFile, 0, novra_gid()), 0);
    ASSERT_EQ(chmod(kSemaphoreFile, 0770), 0);
    EXPECT_EQ(GetCompAccess("nvx0a", nullptr, 0), nullptr);
    EXPECT_EQ(count_logged(kInit, "initializeSharedMem: /dev/shm/sem.novraAccessSharedMemSempahore "
                                  "is no semaphore (mode 100770, 0 bytes): not used\n"),
              1u);
    EXPECT_EQ(gAccessControlSharedMemSemaphore, nullptr);
}

} // namespace
} // namespace tbx::test
