// The commands of tamblirox-inspect. Each writes its report to out (plain
// aligned text, or JSON when asked) and complaints about its own arguments
// to err, and returns the command's exit status.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tbx::inspect {

// How long grants waits for the shared table's semaphore, and partitions
// for the storage service, unless told.
inline constexpr std::chrono::milliseconds kGrantsTimeout{1000};
inline constexpr std::chrono::milliseconds kPartitionsTimeout{10000};

struct Options {
    bool json = false;
    std::optional<std::chrono::milliseconds> timeout; // --timeout, when given
    std::vector<std::string> arguments;               // after the command's name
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
