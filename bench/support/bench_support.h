// What every benchmark program shares: the check that it runs inside the
// controller-shaped sandbox, small file helpers for its set-up, and the
// run of the registered benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace tbx::bench {

// Ends the process with a message unless it runs inside run-in-sandbox:
// the library works on fixed controller paths and System V IPC.
void require_sandbox();

// Set-up helpers; each ends the process with a message when it fails.
void write_file(const std::string &path, const std::string &text);
void make_directory(const std::string &path);

// Runs the benchmarks selected on the command line; the process's result.
int run_benchmarks(int argc, char **argv);

// Reports, as the counter log_messages, the debug-log messages per
// iteration logged since first (a value of debug_log_messages()).
uint64_t debug_log_messages();
void report_log_messages(benchmark::State &state, uint64_t first);

} // namespace tbx::bench
