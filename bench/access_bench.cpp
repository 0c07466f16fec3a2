// A read-only grant and its release next to what they must at least do:
// two critical sections on a named semaphore, each a wait, a copy of one
// 288-byte table entry and a post. Then the same pairs in 1, 2, 4 and 8
// processes at once (made by fork, each doing a fixed count of pairs), on
// one label and on a label each, and the plain sections likewise: the total
// pairs per second of all of them.
#include "support/bench_support.h"
#include "support/forked_workers.h"

#include "tamblirox.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *const kLabel = "nvx025";
const char *const kBaselineSemaphore = "/tbxBenchBaselineSemaphore";
// Pairs of calls of each worker process.
constexpr int kPairsPerProcess = 5000;

sem_t *g_baseline_semaphore = nullptr;
AccessControlSharedMem g_baseline_table;

bool grant_release_pair(const char *label) {
    char *root = GetCompAccess(label, nullptr, 0);
    if (root == nullptr) {
        return false;
    }
    std::free(root);
    return ReleaseCompAccess(label, nullptr) == 0;
}

bool plain_section(AccessControlEntry &copy) {
    while (sem_wait(g_baseline_semaphore) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    std::memcpy(&copy, &g_baseline_table.entries[0], sizeof copy);
    sem_post(g_baseline_semaphore);
    benchmark::DoNotOptimize(copy);
    return true;
}

bool plain_pair() {
    AccessControlEntry copy;
    return plain_section(copy) && plain_section(copy);
}

void grant_release_library(benchmark::State &state) {
    const uint64_t first_log = tbx::bench::debug_log_messages();
    for (auto _ : state) {
        if (!grant_release_pair(kLabel)) {
            state.SkipWithError("GetCompAccess or ReleaseCompAccess failed");
            break;
        }
    }
    tbx::bench::report_log_messages(state, first_log);
}

void grant_release_baseline(benchmark::State &state) {
    for (auto _ : state) {
        if (!plain_pair()) {
            state.SkipWithError("sem_wait failed");
            break;
        }
    }
}

// The label of worker `worker`: the same for all, or its own.
std::string worker_label(bool own_labels, int worker) {
    if (!own_labels) {
        return kLabel;
    }
    char label[16];
    std::snprintf(label, sizeof label, "nvx02%d", worker);
    return label;
}

// Each iteration is one run of state.range(0) workers; its time is the
// time of the run, from the common start.
void run_workers(benchmark::State &state, const std::function<bool(int)> &prepare,
                 const std::function<bool(int)> &pair) {
    const auto processes = static_cast<int>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        const tbx::bench::WorkersOutcome outcome =
            tbx::bench::run_forked_workers(processes, prepare, [&pair](int worker) {
                for (int i = 0; i < kPairsPerProcess; ++i) {
                    if (!pair(worker)) {
                        return false;
                    }
                }
                return true;
            });
        if (!outcome.ok) {
            state.SkipWithError(outcome.error.c_str());
            break;
        }
        state.SetIterationTime(outcome.seconds);
        seconds += outcome.seconds;
    }
    if (seconds > 0) {
        state.counters["pairs_per_second"] =
            static_cast<double>(state.iterations()) * processes * kPairsPerProcess / seconds;
    }
}

// A first pair before the start attaches the worker to the shared table.
void grant_throughput(benchmark::State &state, bool own_labels) {
    const auto pair = [own_labels](int worker) {
        return grant_release_pair(worker_label(own_labels, worker).c_str());
    };
    run_workers(state, pair, pair);
}

void plain_throughput(benchmark::State &state) {
    const auto pair = [](int) { return plain_pair(); };
    run_workers(state, pair, pair);
}

void every_process_count(benchmark::internal::Benchmark *b) {
    b->ArgName("processes")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(grant_release_library)->Name("grant_release_ro/library");
BENCHMARK(grant_release_baseline)->Name("grant_release_ro/baseline");
BENCHMARK_CAPTURE(grant_throughput, one_label, false)
    ->Name("grant_processes/one_label")
    ->Apply(every_process_count);
BENCHMARK_CAPTURE(grant_throughput, own_labels, true)
    ->Name("grant_processes/own_labels")
    ->Apply(every_process_count);
BENCHMARK(plain_throughput)->Name("grant_processes/plain_sections")->Apply(every_process_count);

} // namespace

int main(int argc, char **argv) {
    tbx::bench::require_sandbox();
    g_baseline_semaphore = sem_open(kBaselineSemaphore, O_CREAT, 0600, 1);
    if (g_baseline_semaphore == SEM_FAILED) {
        std::perror("benchmark set-up: sem_open");
        return 2;
    }
    return tbx::bench::run_benchmarks(argc, argv);
}
