// How long endNOVRASession takes while the keep-alive thread is waiting out
// its 5-second period: only the end is timed, a moment after the start, when
// the thread has begun to wait.
#include "support/bench_support.h"

#include "qwil_sim.h"
#include "tamblirox.h"

#include <chrono>
#include <thread>

namespace {

constexpr auto kSettle = std::chrono::milliseconds(10);

void end_session_latency(benchmark::State &state) {
    for (auto _ : state) {
        if (startNOVRASession(nullptr) != 0 || thread_start != 1) {
            state.SkipWithError("startNOVRASession opened no session with keep-alive");
            break;
        }
        std::this_thread::sleep_for(kSettle);
        const auto begin = std::chrono::steady_clock::now();
        const uint32_t ended = endNOVRASession();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        if (ended != 0 || sessionUseCount != 0) {
            state.SkipWithError("endNOVRASession did not close the session");
            break;
        }
    }
}

// A few iterations: with a keep-alive that is only joined, each one waits
// out most of a period.
BENCHMARK(end_session_latency)
    ->Name("end_session/library")
    ->UseManualTime()
    ->Iterations(8)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    tbx::bench::require_sandbox();
    initLinuxEfiLib();
    qwil_sim_reset();
    return tbx::bench::run_benchmarks(argc, argv);
}
