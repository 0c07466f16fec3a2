// The name comes from /proc/PID/stat, whose name field may itself hold
// parentheses and spaces: it runs from the first "(" to the last ")". A
// process id is only shown: in another pid namespace, or given to a new
// process, it names someone else.
#include "processes.h"

#include "novra_access_control/liveness_slots.h"
#include "os/files.h"
#include "util/unique_fd.h"

#include <fcntl.h>

#include <cstdio>

namespace tbx::inspect {
namespace {

namespace layout = tbx::access_control;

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

std::string name_of(pid_t pid) {
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || open > close) {
        return {};
    }
    return stat.substr(open + 1, close - open - 1);
}

} // namespace

ProcessInfo describe_process(pid_t pid, std::optional<uint32_t> key) {
    ProcessInfo info{pid, false, {}};
    if (key) {
        // A descriptor of its own, holding no slot: every slot is asked
        // as any other process would.
        const util::UniqueFd file(
            os::open(layout::kLivenessFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        info.ended = layout::slot_says_ended(file.get(), *key);
    }
    if (!info.ended) {
        info.name = name_of(pid);
    }
    return info;
}

} // namespace tbx::inspect
