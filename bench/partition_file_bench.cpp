// Opening and closing a file on a partition of the library's own kind
// (NVX0...), which takes and gives back a read-write grant each time, next
// to fopen + fclose of the same file.
#include "support/bench_support.h"

#include "tamblirox.h"

#include <cstdio>
#include <string>

namespace {

const wchar_t *const kLabel = L"NVX025";
const wchar_t *const kFile = L"bench.dat";
// Where the grant of kLabel puts the partition's root.
const char *const kRoot = "/mmc1/nvx025";
const char *const kFullPath = "/mmc1/nvx025/bench.dat";

void open_close_library(benchmark::State &state) {
    const uint64_t first_log = tbx::bench::debug_log_messages();
    for (auto _ : state) {
        FILE *stream = nullptr;
        if (novra_fopen_1(kLabel, kFile, "r", &stream) != EFI_SUCCESS) {
            state.SkipWithError("novra_fopen_1 failed");
            break;
        }
        if (novra_fclose_1(kLabel, stream, &stream) != 0) {
            state.SkipWithError("novra_fclose_1 did not give the partition back");
            break;
        }
    }
    tbx::bench::report_log_messages(state, first_log);
}

void open_close_baseline(benchmark::State &state) {
    for (auto _ : state) {
        FILE *stream = std::fopen(kFullPath, "r");
        if (stream == nullptr) {
            state.SkipWithError("fopen failed");
            break;
        }
        std::fclose(stream);
    }
}

BENCHMARK(open_close_library)->Name("file_open_close/library")->Unit(benchmark::kMicrosecond);
BENCHMARK(open_close_baseline)->Name("file_open_close/baseline")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    tbx::bench::require_sandbox();
    tbx::bench::make_directory(kRoot);
    tbx::bench::write_file(kFullPath, std::string(4096, 'x'));
    return tbx::bench::run_benchmarks(argc, argv);
}
