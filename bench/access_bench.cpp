// A read-only grant and its release next to what it must at least do: one
// wait on a named semaphore, a copy of one 288-byte table entry and a post.
#include "support/bench_support.h"

#include "tamblirox.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cstdlib>
#include <cstring>

namespace {

const char *const kLabel = "nvx025";
const char *const kBaselineSemaphore = "/tbxBenchBaselineSemaphore";

sem_t *g_baseline_semaphore = nullptr;
AccessControlSharedMem g_baseline_table;

void grant_release_library(benchmark::State &state) {
    const uint64_t first_log = tbx::bench::debug_log_messages();
    for (auto _ : state) {
        char *root = GetCompAccess(kLabel, nullptr, 0);
        if (root == nullptr) {
            state.SkipWithError("GetCompAccess refused the read-only grant");
            break;
        }
        std::free(root);
        if (ReleaseCompAccess(kLabel, nullptr) != 0) {
            state.SkipWithError("ReleaseCompAccess found no grant");
            break;
        }
    }
    tbx::bench::report_log_messages(state, first_log);
}

void grant_release_baseline(benchmark::State &state) {
    AccessControlEntry copy;
    for (auto _ : state) {
        if (sem_wait(g_baseline_semaphore) != 0) {
            state.SkipWithError("sem_wait failed");
            break;
        }
        std::memcpy(&copy, &g_baseline_table.entries[0], sizeof copy);
        sem_post(g_baseline_semaphore);
        benchmark::DoNotOptimize(copy);
    }
}

BENCHMARK(grant_release_library)->Name("grant_release_ro/library");
BENCHMARK(grant_release_baseline)->Name("grant_release_ro/baseline");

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
