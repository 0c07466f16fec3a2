// Ten processes of three threads each grant and release random labels a
// fixed number of times, checking after every grant that no two holders of
// one label conflict. In the second form every process is killed (SIGKILL)
// at a random step of one of its threads, long before it could finish, so
// that the others are anywhere in their calls, and replaced until enough
// have died. Either way, once the survivors have given their grants back,
// every label can be granted read-write (which takes off what the killed
// ones left), and then the table is empty and the semaphore free. The run
// is counted in calls and deaths, never in time.
#include "attached_table.h"
#include "captured_log.h"
#include "fault_points.h"
#include "grant_calls.h"
#include "tamblirox.h"
#include "test_files.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tbx::test {
namespace {

constexpr int kWorkers = 10;
constexpr int kThreads = 3;
constexpr int kHolders = kWorkers * kThreads;
constexpr const char *kLabels[] = {"nvx0s0", "nvx0s1", "nvx0s2", "nvx0s3"};
constexpr int kLabelCount = 4;
// Grant attempts of each thread. A round logs several lines, so a worker
// that is to die at one of its first kLastDeathStep steps dies before it
// could finish.
constexpr int kRounds = 400;
constexpr unsigned kLastDeathStep = 400;
// Deaths after which killed workers are no longer replaced.
constexpr int kDeaths = 200;

// What the workers share, in memory mapped into all of them.
struct Board {
    // Per holder: pid << 16 | label << 8 | accessType + 1; 0 while none.
    std::atomic<uint64_t> holding[kHolders];
    std::atomic<uint64_t> grants;
    std::atomic<int> violations;
    char first_violation[256];
};

uint64_t holding(pid_t pid, int label, uint32_t accessType) {
    return static_cast<uint64_t>(pid) << 16 | static_cast<uint64_t>(label) << 8 | (accessType + 1);
}

// Not yet a zombie, nor being reaped (the state the kernel shows while the
// parent's wait takes it, before it is gone).
bool running(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() &&
           std::strchr("ZXx", stat[end + 2]) == nullptr;
}

const char *access_name(uint32_t accessType) {
    return accessType == 1 ? "read-write" : "read-only";
}

void report(Board &board, const std::string &what) {
    if (board.violations.fetch_add(1) == 0) {
        std::snprintf(board.first_violation, sizeof board.first_violation, "%s", what.c_str());
    }
}

// After each grant: no other running holder of the label conflicts with it,
// and the table keeps its invariants.
void check(Board &board, int self, int label, uint32_t accessType) {
    for (int other = 0; other < kHolders; ++other) {
        const uint64_t held = board.holding[other].load();
        const auto other_pid = static_cast<pid_t>(held >> 16);
        const auto other_label = static_cast<int>((held >> 8) & 0xff);
        const auto other_type = static_cast<uint32_t>(held & 0xff) - 1;
        if (other != self && held != 0 && other_label == label &&
            (accessType == 1 || other_type == 1) && running(other_pid)) {
            report(board, std::string("conflicting grants of ") + kLabels[label] + ": " +
                              access_name(accessType) + " of pid " + std::to_string(getpid()) +
                              " beside " + access_name(other_type) + " of pid " +
                              std::to_string(other_pid));
        }
    }
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    if (GetMountedPartitions(&entries, &count) != 0 || count > 10) {
        report(board, "listing failed");
        return;
    }
    std::set<std::string> labels;
    for (uint32_t i = 0; i < count; ++i) {
        const AccessControlEntry &e = entries[i];
        if (!labels.insert(e.partitionLabel).second || e.refCount == 0 ||
            (e.accessType == 1 && e.refCount != 1)) {
            report(board, std::string("table broken at ") + e.partitionLabel);
        }
    }
    std::free(entries);
}

void work(Board &board, int holder, unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < kRounds; ++round) {
        const int label = static_cast<int>(random() % kLabelCount);
        const uint32_t accessType = random() % 2;
        char *root = GetCompAccess(kLabels[label], nullptr, accessType);
        if (root == nullptr) {
            continue;
        }
        if (std::string(root) != std::string("/mmc1/") + kLabels[label]) {
            report(board, std::string("wrong root ") + root);
        }
        board.holding[holder].store(holding(getpid(), label, accessType));
        ++board.grants;
        check(board, holder, label, accessType);
        board.holding[holder].store(0);
        if (ReleaseCompAccess(kLabels[label], nullptr) != 0) {
            report(board, std::string("release refused for ") + kLabels[label]);
        }
        std::free(root);
    }
}

pid_t start_worker(Board &board, int worker, unsigned seed, bool killed) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    if (killed) {
        std::mt19937 random(seed);
        die_at_step(1 + random() % kLastDeathStep); // a log line or a lock file call, of any thread
    }
    std::thread threads[kThreads - 1];
    for (int thread = 1; thread < kThreads; ++thread) {
        threads[thread - 1] = std::thread(work, std::ref(board), worker * kThreads + thread,
                                          seed + static_cast<unsigned>(thread));
    }
    work(board, worker * kThreads, seed);
    for (std::thread &thread : threads) {
        thread.join();
    }
    _exit(0);
}

class Stress : public testing::TestWithParam<bool> {};

TEST_P(Stress, grants_stay_exclusive_and_the_table_ends_empty) {
    const bool kill_workers = GetParam();
    void *memory =
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Board &board = *new (memory) Board{};

    std::map<pid_t, int> workers;
    unsigned seed = 1;
    for (int worker = 0; worker < kWorkers; ++worker) {
        workers[start_worker(board, worker, seed += 7, kill_workers)] = worker;
    }
    int kills = 0;
    while (!workers.empty()) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        ASSERT_GT(pid, 0);
        const int worker = workers.at(pid);
        workers.erase(pid);
        for (int thread = 0; thread < kThreads; ++thread) {
            board.holding[worker * kThreads + thread].store(0);
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            ++kills;
            if (kills < kDeaths) {
                workers[start_worker(board, worker, seed += 7, kill_workers)] = worker;
            }
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    std::fprintf(stderr, "KILLS %d GRANTS %lu\n", kills, (unsigned long)board.grants.load());
    EXPECT_EQ(board.violations.load(), 0) << board.first_violation;
    EXPECT_GT(board.grants.load(), 0u);
    EXPECT_EQ(kills, kill_workers ? kDeaths + kWorkers - 1 : 0);
    // A read-write request of each label takes off whatever killed workers
    // left.
    for (const char *label : kLabels) {
        EXPECT_TRUE(granted(label, 1)) << label << "\n" << log_text();
        EXPECT_EQ(ReleaseCompAccess(label, nullptr), 0) << label;
    }
    EXPECT_TRUE(mounted().empty());
    EXPECT_EQ(semaphore_value(), 1);
    munmap(memory, sizeof(Board));
}

INSTANTIATE_TEST_SUITE_P(AccessStress, Stress, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "workers_killed_mid_call"
                                               : "workers_running_through";
                         });

} // namespace
} // namespace tbx::test
