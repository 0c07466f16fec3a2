// The commands of tamblirox-inspect. Each writes its report to out (plain
// aligned text, or JSON when asked) and complaints about its own arguments
// to err, and returns the command's exit status.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace tbx::inspect {

struct Options {
    bool json = false;
    // How long grants waits for the shared table's semaphore.
    std::chrono::milliseconds timeout{1000};
    std::vector<std::string> arguments; // after the command's name
};

// Exit status for a command line that cannot be understood.
inline constexpr int kUsageStatus = 64;

int run_explain(const Options &options, std::FILE *out, std::FILE *err);
int run_grants(const Options &options, std::FILE *out, std::FILE *err);
int run_guid(const Options &options, std::FILE *out, std::FILE *err);
int run_map(const Options &options, std::FILE *out, std::FILE *err);
int run_partitions(const Options &options, std::FILE *out, std::FILE *err);

// The whole command line: options, command, its arguments.
int run(int argc, const char *const *argv, std::FILE *out, std::FILE *err);

} // namespace tbx::inspect
