// Runs tamblirox-inspect as its own process (inside the test's sandbox) and
// collects what it wrote and how it ended.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tbx::test {

struct InspectRun {
    int status; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs the command with arguments; environment entries ("NAME=value") are
// added to the test's own.
InspectRun run_inspect(const std::vector<std::string> &arguments,
                       const std::vector<std::string> &environment = {});
// The same as the user and group uid, without supplementary groups; nothing
// when this process cannot become that user.
std::optional<InspectRun> run_inspect_as(uid_t uid, const std::vector<std::string> &arguments);

// The command's words: the built command, after its emulator if any.
std::vector<std::string> inspect_command();

// The path of the fixture protocol library.
std::string fixture_library();

} // namespace tbx::test
