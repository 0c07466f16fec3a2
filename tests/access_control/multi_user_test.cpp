// Processes of several users beside each other, as on the controller: with
// /proc hiding other users' processes (hidepid=2), a live process of another
// user is never taken for ended, neither as the holder of a grant nor as the
// holder of the table; a semaphore or segment that a user outside the group
// "novra" made first is made afresh by a root process and refused by
// everyone else; one that root made open to all is used.
#include "attached_table.h"
#include "captured_log.h"
#include "child_bodies.h"
#include "child_process.h"
#include "controller_accounts.h"
#include "grant_calls.h"
#include "novra_access_control/liveness_slots.h"
#include "shared_table_view.h"
#include "tamblirox.h"
#include "test_files.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

constexpr uid_t kFirstUser = 1000;
constexpr uid_t kSecondUser = 1001;
constexpr const char *kInit = "initializeSharedMem";

class OtherUsers : public testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = why_no_other_users();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }
};

// A user in the group "novra".
void become_member(uid_t uid) {
    become_user(uid, novra_gid(), {novra_gid()});
}

class HiddenProcesses : public OtherUsers {
  protected:
    void SetUp() override {
        OtherUsers::SetUp();
        if (IsSkipped()) {
            return;
        }
        EXPECT_TRUE(mounted().empty()); // the table and semaphore, made by root
        open_mmc1_to_novra();
        if (!hide_processes_of_other_users()) {
            GTEST_SKIP() << "a /proc with hidepid=2 cannot be mounted here";
        }
    }
};

std::string visibility(pid_t pid) {
    return path_exists("/proc/" + std::to_string(pid) + "/stat") ? "visible" : "hidden";
}

TEST_F(HiddenProcesses, a_grant_of_another_users_hidden_process_stays_in_force_until_it_ends) {
    Child holder([](Channel &c) {
        become_member(kFirstUser);
        return hold_grant(c, "nvx0p", kRO);
    });
    ASSERT_EQ(holder.receive(), "/mmc1/nvx0p");
    const pid_t holder_pid = holder.pid();
    Child other([holder_pid](Channel &c) {
        become_member(kSecondUser);
        c.send(visibility(holder_pid));
        c.send(granted("nvx0p", kRW) ? "granted" : "refused");
        c.send(std::to_string(count_in_log("took ")));
        c.receive(); // the holder has ended
        c.send(granted("nvx0p", kRW) ? "granted" : "refused");
        c.send(std::to_string(
            count_logged("GetCompAccess", "GetCompAccess: took 1 grants of ended process " +
                                              std::to_string(holder_pid) + " off nvx0p\n")));
        return 0;
    });
    EXPECT_EQ(other.receive(), "hidden");
    EXPECT_EQ(other.receive(), "refused");
    EXPECT_EQ(other.receive(), "0");
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0p", "/mmc1/nvx0p", kRO, 1}}));

    // Hidden or not, a process that has ended is gone for the kernel.
    holder.kill_now();
    other.send("go");
    EXPECT_EQ(other.receive(), "granted");
    EXPECT_EQ(other.receive(), "1");
    EXPECT_EQ(other.wait(), 0);
}

TEST_F(HiddenProcesses, another_users_hidden_holder_of_the_table_is_waited_for) {
    expect_live_holder_waited_for([] { become_member(kFirstUser); },
                                  [] {
                                      become_member(kSecondUser);
                                      if (path_exists("/proc/1/stat")) {
                                          std::abort(); // /proc hides nothing
                                      }
                                  });
}

// What a user outside "novra" makes first, open to everyone: the semaphore
// or the segment.
enum class Planted { kSemaphore, kSegment };

struct PlantedCase {
    const char *name;
    Planted planted;
    const char *what; // as the log lines name it
};

class PlantedObject : public OtherUsers, public testing::WithParamInterface<PlantedCase> {};

std::string maker_line(const char *what, bool remade) {
    return std::string(kInit) + ": " + what + " was made by owner 1001, outside the group novra: " +
           (remade ? "removed and made afresh\n" : "not used\n");
}

// Its contents are a trap: a semaphore at 0 would keep every call waiting, a
// forged holder record would have root wait for "pid 1" for ever.
TEST_P(PlantedObject, is_made_afresh_by_root_and_refused_by_everyone_else) {
    const PlantedCase &c = GetParam();
    if (c.planted == Planted::kSegment) {
        // The semaphore as the library makes it.
        sem_t *sem = sem_open(kSemaphoreName, O_CREAT | O_EXCL, 0770, 1);
        ASSERT_NE(sem, SEM_FAILED);
        ASSERT_EQ(chown(kSemaphoreFile, 0, novra_gid()), 0);
        ASSERT_EQ(chmod(kSemaphoreFile, 0770), 0);
        sem_close(sem);
    }
    Child outsider([&c](Channel &) {
        become_user(kSecondUser, kSecondUser, {});
        umask(0);
        if (c.planted == Planted::kSemaphore) {
            return sem_open(kSemaphoreName, O_CREAT | O_EXCL, 0666, 0) != SEM_FAILED ? 0 : 1;
        }
        const int id = shmget(segment_key(), 8192, IPC_CREAT | IPC_EXCL | 0666);
        void *segment = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void *>(-1);
        if (segment == reinterpret_cast<void *>(-1)) {
            return 1;
        }
        auto &tail = access_control::tail_of(*static_cast<AccessControlSharedMem *>(segment));
        tail.header = access_control::kTailHeader;
        tail.holder = access_control::make_identity(1, access_control::make_key(0, 1));
        tail.phase = static_cast<uint32_t>(access_control::SemaphorePhase::kHeld);
        return 0;
    });
    ASSERT_EQ(outsider.wait(), 0);

    const gid_t novra = novra_gid();
    Child member([&c](Channel &) {
        become_member(kFirstUser);
        AccessControlEntry *entries = nullptr;
        uint32_t count = 0;
        const bool refused = GetCompAccess("nvx0a", nullptr, kRO) == nullptr &&
                             GetMountedPartitions(&entries, &count) == 1 &&
                             ReleaseCompAccess("nvx0a", nullptr) == 1;
        return child_result(refused && count_in_log(maker_line(c.what, false)) == 3);
    });
    EXPECT_EQ(member.wait(), 0);

    EXPECT_TRUE(granted("nvx0a", kRO));
    EXPECT_EQ(count_in_log(maker_line(c.what, true)), 1u) << log_text();
    EXPECT_EQ(count_in_log("holds it"), 0u);
    if (c.planted == Planted::kSemaphore) {
        struct stat file {};
        ASSERT_EQ(stat(kSemaphoreFile, &file), 0);
        EXPECT_EQ(file.st_uid, 0u);
        EXPECT_EQ(file.st_gid, novra);
        EXPECT_EQ(file.st_mode & 07777, 0770u);
        EXPECT_EQ(semaphore_value(), 1);
    } else {
        shmid_ds segment{};
        ASSERT_EQ(shmctl(shmget(segment_key(), 0, 0), IPC_STAT, &segment), 0);
        EXPECT_EQ(segment.shm_perm.uid, 0u);
        EXPECT_EQ(segment.shm_perm.gid, novra);
        EXPECT_EQ(segment.shm_perm.mode & 0777, 0660u);
    }
    Child member_again([](Channel &) {
        become_member(kFirstUser);
        return child_result(granted("nvx0a", kRO) && ReleaseCompAccess("nvx0a", nullptr) == 0);
    });
    EXPECT_EQ(member_again.wait(), 0);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0a", "/mmc1/nvx0a", kRO, 1}}));
}

// A segment that root made as peers of the shared layout make it (owner root,
// mode 0666): the peers use it whatever we do, so the members of "novra"
// use it too, with one line; a root process of ours narrows it.
TEST_F(OtherUsers, a_segment_root_made_open_to_all_is_used_by_members_and_narrowed_by_root) {
    ASSERT_GE(shmget(segment_key(), 8192, IPC_CREAT | IPC_EXCL | 0666), 0);
    Child member([](Channel &) {
        become_member(kFirstUser);
        const bool used = granted("nvx0a", kRO) && ReleaseCompAccess("nvx0a", nullptr) == 0;
        return child_result(
            used && count_in_log(std::string(kInit) +
                                 ": shared mem segment is owner 0 group 0 mode 666, wider than "
                                 "ours (660): used as root made it\n") == 1);
    });
    EXPECT_EQ(member.wait(), 0);
    EXPECT_TRUE(granted("nvx0a", kRO));
    EXPECT_EQ(count_in_log(std::string(kInit) +
                           ": shared mem segment was owner 0 group 0 mode 666, set to owner 0 "
                           "group " +
                           std::to_string(novra_gid()) + " mode 660\n"),
              1u)
        << log_text();
}

INSTANTIATE_TEST_SUITE_P(
    AccessMultiUser, PlantedObject,
    testing::Values(PlantedCase{"semaphore", Planted::kSemaphore, "shared mem semaphore"},
                    PlantedCase{"segment", Planted::kSegment, "shared mem segment"}),
    [](const testing::TestParamInfo<PlantedCase> &info) { return info.param.name; });

} // namespace
} // namespace tbx::test
