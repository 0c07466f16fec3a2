// Helpers of the access control tests.
#include "access_fixture.h"

#include "child_process.h"
#include "libc_hooks.h"
#include "novra_access_control/process_identity.h"
#include "test_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbx::test {

// Looks at the access control state from several sides: the grants through the library's own
// calls, the shared segment as raw bytes, the semaphore and the holder record directly. The
// helpers that use gAccessControlSharedMem or its semaphore need the library to be attached
// already, which a call of mounted() does. Others prepare users, groups and mounts, or run in
// forked children that report over a Channel.
std::vector<Grant> mounted() {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(GetMountedPartitions(&entries, &count), 0);
    std::vector<Grant> grants;
    for (uint32_t i = 0; i < count; ++i) {
        const AccessControlEntry &e = entries[i];
        // The bounds keep a label of 8 or a path of 64 characters, which leaves no room for a
        // terminator, from being read beyond its field.
        grants.push_back({std::string(e.partitionLabel, strnlen(e.partitionLabel, 8)),
                          std::string(e.mountPoint, strnlen(e.mountPoint, 64)), e.accessType,
                          e.refCount});
    }
    std::free(entries);
    return grants;
}

key_t segment_key() {
    return ftok("/usr/lib/libtamblirox.so.1", 100);
}

std::vector<unsigned char> segment_bytes() {
    // Without IPC_CREAT this only finds an existing segment, so looking never makes one.
    const int id = shmget(segment_key(), 8192, 0);
    EXPECT_GE(id, 0);
    void *address = shmat(id, nullptr, SHM_RDONLY);
    EXPECT_NE(address, reinterpret_cast<void *>(-1));
    const auto *bytes = static_cast<const unsigned char *>(address);
    std::vector<unsigned char> copy(bytes, bytes + 8192);
    shmdt(address);
    return copy;
}

int semaphore_value() {
    int value = -1;
    EXPECT_EQ(sem_getvalue(gAccessControlSharedMemSemaphore, &value), 0);
    return value;
}

gid_t novra_gid() {
    const group *entry = getgrnam("novra");
    EXPECT_NE(entry, nullptr);
    return entry != nullptr ? entry->gr_gid : 0;
}

void remove_novra_group() {
    std::istringstream lines(read_file("/etc/group"));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // Matches only at position 0, and the colon keeps a group such as novra2 in the file.
        if (line.rfind("novra:", 0) != 0) {
            kept += line + "\n";
        }
    }
    write_file("/etc/group", kept);
}

int hold_liveness_slot(Channel &c) {
    access_control::forget_current_process();
    access_control::take_own_slot(std::nullopt);
    c.send(std::to_string(access_control::current_process()));
    (void)c.receive();
    return 0;
}

uint64_t ended_process(pid_t *pid) {
    Child child(hold_liveness_slot);
    const uint64_t identity = std::stoull(child.receive());
    child.send("end");
    EXPECT_EQ(child.wait(), 0);
    if (pid != nullptr) {
        *pid = child.pid();
    }
    return identity;
}

access_control::HolderTail &holder_tail() {
    return access_control::tail_of(*gAccessControlSharedMem);
}

uint64_t recorded_holder() {
    return access_control::holder_of(access_control::holder_word(holder_tail()).load());
}

void record_holder(uint64_t identity) {
    access_control::holder_word(holder_tail()).store(identity);
    access_control::store_phase(holder_tail(), access_control::SemaphorePhase::kHeld);
}

// Frees only the path; the grant itself stays in force afterwards.
bool granted(const char *label, uint32_t accessType) {
    char *root = GetCompAccess(label, nullptr, accessType);
    std::free(root);
    return root != nullptr;
}

int hold_grant(Channel &channel, const char *label, uint32_t accessType) {
    char *root = GetCompAccess(label, nullptr, accessType);
    channel.send(root != nullptr ? root : "refused");
    std::free(root);
    // Also returns at end of file, so a parent that goes away does not leave the child waiting.
    channel.receive();
    return root != nullptr ? ReleaseCompAccess(label, nullptr) : 1;
}

HeldSemaphore::HeldSemaphore() {
    // A signal can interrupt sem_wait, so only a return of 0 counts as holding the semaphore.
    while (sem_wait(gAccessControlSharedMemSemaphore) != 0) {
    }
}

HeldSemaphore::~HeldSemaphore() {
    sem_post(gAccessControlSharedMemSemaphore);
}

int child_result(bool checks_held) {
    if (!checks_held) {
        std::fprintf(stderr, "child %d failed; its log:\n%s", getpid(), log_text().c_str());
    }
    return checks_held ? 0 : 1;
}

void become_user(uid_t uid, gid_t gid, const std::vector<gid_t> &groups) {
    // The user id goes last: without root, setgroups and setgid would be refused.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::perror("become_user");
        std::abort();
    }
}

void expect_live_holder_waited_for(const std::function<void()> &become_holder,
                                   const std::function<void()> &become_waiter) {
    Child holder([&become_holder](Channel &c) {
        become_holder();
        c.pause_at_step(static_cast<int>(Step::kLog), "Mount Point returned");
        return child_result(granted("nvx0h", kRO));
    });
    ASSERT_TRUE(holder.await_event('P'));
    expect_paused_holder_waited_for(holder, become_waiter);
}

void expect_paused_holder_waited_for(Child &holder, const std::function<void()> &become_waiter) {
    Child waiter([&become_waiter](Channel &c) {
        become_waiter();
        report_waits(c.events());
        c.send(granted("nvx0w", kRO) ? "granted" : "refused");
        c.send(std::to_string(count_in_log("took over")));
        return 0;
    });
    // Several wait periods pass, each ending with a look at the holder.
    for (int period = 0; period < 4; ++period) {
        ASSERT_TRUE(waiter.await_event('T'));
    }
    EXPECT_FALSE(waiter.has_line_ready());
    holder.resume();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(waiter.receive(), "granted");
    EXPECT_EQ(waiter.receive(), "0");
    EXPECT_EQ(waiter.wait(), 0);
    EXPECT_EQ(mounted().size(), 2u); // the grants the two left when they ended
    EXPECT_EQ(semaphore_value(), 1);
}

std::string why_no_other_users() {
    if (geteuid() != 0) {
        return "needs root";
    }
    // Tried in a child because a process that has given up root in all three user ids cannot take
    // it back.
    const pid_t child = fork();
    if (child == 0) {
        _exit(setresgid(1001, 1001, 1001) == 0 && setresuid(1001, 1001, 1001) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? ""
               : "other user ids do not exist here (a user namespace mapping one id)";
}

void open_mmc1_to_novra() {
    ASSERT_EQ(chown("/mmc1", 0, novra_gid()), 0);
    ASSERT_EQ(chmod("/mmc1", 0770), 0);
}

bool hide_processes_of_other_users() {
    return mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") == 0;
}

} // namespace tbx::test
