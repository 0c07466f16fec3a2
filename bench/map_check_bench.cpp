// tamblirox-inspect map next to the library's own load of the same file:
// checking a map file whose "Variables" section holds 20000, 40000 and
// 80000 entries. The check scans every line, indexes it once by section and
// key, loads the file with the reader and looks every key up: it grows with
// the file as the load does.
#include "support/bench_support.h"

#include "map_check.h"
#include "tamblirox.h"

#include <array>
#include <string>

namespace {

constexpr std::array<int64_t, 3> kVariableCounts = {20000, 40000, 80000};

std::string map_path(int64_t variables) {
    return "/tmp/bench_variables_" + std::to_string(variables);
}

void write_map_file(int64_t variables) {
    std::string text = "[Variables]\n";
    for (int64_t i = 0; i < variables; ++i) {
        text += "variable" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
    }
    tbx::bench::write_file(map_path(variables), text);
}

void check_map(benchmark::State &state) {
    const std::string path = map_path(state.range(0));
    for (auto _ : state) {
        const tbx::inspect::MapReport report = tbx::inspect::check_map_file(path);
        if (!report.loaded || static_cast<int64_t>(report.variables.size()) != state.range(0)) {
            state.SkipWithError("the check did not list every variable");
            break;
        }
    }
}

void load_map(benchmark::State &state) {
    const std::string path = map_path(state.range(0));
    for (auto _ : state) {
        dictionary *d = quor_iniparser_load(path.c_str());
        if (d == nullptr) {
            state.SkipWithError("quor_iniparser_load failed");
            break;
        }
        quor_iniparser_freedict(d);
    }
}

void every_variable_count(benchmark::internal::Benchmark *b) {
    for (const int64_t variables : kVariableCounts) {
        b->Arg(variables);
    }
    b->ArgName("variables");
}

BENCHMARK(check_map)
    ->Name("map_check/inspect")
    ->Apply(every_variable_count)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(load_map)
    ->Name("map_check/reader_load")
    ->Apply(every_variable_count)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    tbx::bench::require_sandbox();
    for (const int64_t variables : kVariableCounts) {
        write_map_file(variables);
    }
    return tbx::bench::run_benchmarks(argc, argv);
}
