// Processes are read from /proc/PID/stat, whose name field may itself hold
// parentheses and spaces: it runs from the first "(" to the last ")", and
// the fields after it are state (3), thread count (20) and start time (22).
// When /proc cannot say, kill(pid, 0) tells whether the process exists.
#include "processes.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tbx::inspect {
namespace {

constexpr std::size_t kStateField = 0; // counted from the field after the name
constexpr std::size_t kThreadsField = 17;
constexpr std::size_t kStartTimeField = 19;

// The whole of a small /proc file, or nothing when it cannot be read.
std::string read_proc_file(const std::string &path) {
    std::string text;
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return text;
    }
    char chunk[512];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    std::fclose(file);
    return text;
}

// The fields of text that spaces separate.
std::vector<std::string> split_fields(const std::string &text) {
    std::vector<std::string> fields;
    std::size_t at = text.find_first_not_of(" \n");
    while (at != std::string::npos) {
        const std::size_t end = text.find_first_of(" \n", at);
        fields.push_back(text.substr(at, end - at));
        at = text.find_first_not_of(" \n", end);
    }
    return fields;
}

// Whether field (a start time in clock ticks) is the recorded one, compared
// exactly as the library compares it.
bool same_start(const std::string &field, uint32_t recorded) {
    return static_cast<uint32_t>(std::strtoull(field.c_str(), nullptr, 10)) == recorded;
}

} // namespace

ProcessInfo describe_process(pid_t pid, std::optional<uint32_t> start_time) {
    ProcessInfo info{pid, false, {}};
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (open != std::string::npos && close != std::string::npos && open < close) {
        fields = split_fields(stat.substr(close + 1));
    }
    if (fields.size() <= kStartTimeField) {
        info.ended = kill(pid, 0) != 0 && errno == ESRCH;
        return info;
    }
    if (start_time && !same_start(fields[kStartTimeField], *start_time)) {
        info.ended = true; // the id now belongs to another process
        return info;
    }
    info.name = stat.substr(open + 1, close - open - 1);
    // A main thread that ended before its process shows as a zombie too,
    // with the other threads still counted.
    const char state = fields[kStateField].front();
    info.ended = (state == 'Z' || state == 'X') &&
                 std::strtoul(fields[kThreadsField].c_str(), nullptr, 10) <= 1;
    return info;
}

} // namespace tbx::inspect
