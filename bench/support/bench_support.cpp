// Sandbox check, set-up helpers and the common main part of the benchmark
// programs.
#include "bench_support.h"

#include "log_sink.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace tbx::bench {

namespace {

// Writes each benchmark's results to the file as soon as they are known,
// so that a program that crashes or is stopped keeps what it measured.
class FlushingJsonReporter : public benchmark::JSONReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        benchmark::JSONReporter::ReportRuns(runs);
        GetOutputStream().flush();
    }
};

bool writes_results_file(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_out=", 16) == 0) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void fail_setup(const std::string &what, const std::string &path) {
    std::fprintf(stderr, "benchmark set-up: %s %s: %s\n", what.c_str(), path.c_str(),
                 std::strerror(errno));
    std::exit(2);
}

} // namespace

void require_sandbox() {
    // run-in-sandbox mounts a tmpfs of its own, named tbx-mmc1, on /mmc1.
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        if (line.rfind("tbx-mmc1 /mmc1 ", 0) == 0) {
            return;
        }
    }
    std::fprintf(stderr, "benchmarks use the controller's fixed paths: run them through "
                         "build/<preset>/run-in-sandbox (scripts/bench does)\n");
    std::exit(2);
}

void write_file(const std::string &path, const std::string &text) {
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        fail_setup("cannot create", path);
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        fail_setup("cannot write", path);
    }
}

void make_directory(const std::string &path) {
    if (mkdir(path.c_str(), 0775) != 0 && errno != EEXIST) {
        fail_setup("cannot create directory", path);
    }
}

int run_benchmarks(int argc, char **argv) {
    // Initialize takes the flags it knows out of argv.
    const bool to_file = writes_results_file(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (to_file) {
        FlushingJsonReporter file_reporter;
        benchmark::RunSpecifiedBenchmarks(nullptr, &file_reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}

uint64_t debug_log_messages() {
    return tbx_bench_log_messages();
}

void report_log_messages(benchmark::State &state, uint64_t first) {
    state.counters["log_messages"] = benchmark::Counter(
        static_cast<double>(debug_log_messages() - first), benchmark::Counter::kAvgIterations);
}

} // namespace tbx::bench
