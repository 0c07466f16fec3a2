// Helpers of the access control tests.
#include "access_fixture.h"

#include "child_process.h"
#include "libc_hooks.h"
#include "test_files.h"

#include <atomic>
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
#include <sys/shm.h>
#include <unistd.h>

namespace tbx::test {

std::vector<Grant> mounted() {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(GetMountedPartitions(&entries, &count), 0);
    std::vector<Grant> grants;
    for (uint32_t i = 0; i < count; ++i) {
        const AccessControlEntry &e = entries[i];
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
        if (line.rfind("novra:", 0) != 0) {
            kept += line + "\n";
        }
    }
    write_file("/etc/group", kept);
}

uint32_t own_start_time() {
    const std::string stat = read_file("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        fields >> field;
    }
    return static_cast<uint32_t>(std::stoull(field));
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

bool granted(const char *label, uint32_t accessType) {
    char *root = GetCompAccess(label, nullptr, accessType);
    std::free(root);
    return root != nullptr;
}

int hold_grant(Channel &channel, const char *label, uint32_t accessType) {
    char *root = GetCompAccess(label, nullptr, accessType);
    channel.send(root != nullptr ? root : "refused");
    std::free(root);
    channel.receive();
    return root != nullptr ? ReleaseCompAccess(label, nullptr) : 1;
}

HeldSemaphore::HeldSemaphore() {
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
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::perror("become_user");
        std::abort();
    }
}

} // namespace tbx::test
