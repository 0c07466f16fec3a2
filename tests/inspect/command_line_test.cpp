// The command line: --help documents every command and option; a command
// line that cannot be understood is refused with 64 before anything runs.
#include "inspect_runner.h"

#include "tamblirox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tbx::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The leading newline in the patterns ties each command to the start of a line, so a mention of
// the word elsewhere in the help does not count. The help goes to standard output with status 0,
// and standard error stays empty.
TEST(InspectCommandLine, help_documents_every_command_and_option) {
    const InspectRun run = run_inspect({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, AllOf(StartsWith("usage: tamblirox-inspect"), HasSubstr("\n  grants "),
                               HasSubstr("\n  map [FILE] "), HasSubstr("\n  partitions "),
                               HasSubstr("\n  explain RESULT\n"), HasSubstr("\n  guid GUID "),
                               HasSubstr("--version"), HasSubstr("--json"),
                               HasSubstr("--timeout MS"), HasSubstr("\"/etc/uefi_guid_map\"")));
    EXPECT_EQ(run.err, "");
}

TEST(InspectCommandLine, version_names_the_command_and_the_loaded_library) {
    const InspectRun run = run_inspect({"--version"});
    EXPECT_EQ(run.status, 0);
    // The first version is the macro compiled into this test, and the second is what the library
    // answers at run time. Keeping them on separate lines shows when the command runs with a
    // library of another version.
    EXPECT_EQ(run.out, std::string("tamblirox-inspect ") + TAMBLIROX_VERSION_STRING +
                           "\nlibtamblirox.so.1 " + getTambliroxVersion() + " (loaded)\n");
    EXPECT_EQ(run.err, "");
}

TEST(InspectCommandLine, command_lines_that_cannot_be_understood_exit_64) {
    // The rows cover a missing command, an unknown command, an unknown option, too many operands,
    // and a timeout that is zero, has trailing letters or lacks its value. "map" takes one
    // optional file, so it needs two operands to be refused.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"--frobnicate", "grants"},
        {"grants", "extra"},
        {"partitions", "extra"},
        {"map", "a", "b"},
        {"--timeout", "0", "grants"},
        {"--timeout=12x", "grants"},
        {"grants", "--timeout"},
    };
    // A refusal writes nothing to standard output, so a script reading that stream never receives
    // part of a report. The reason goes to standard error behind the command's name.
    for (const auto &arguments : cases) {
        const InspectRun run = run_inspect(arguments);
        EXPECT_EQ(run.status, 64) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(arguments);
        EXPECT_THAT(run.err, StartsWith("tamblirox-inspect: "))
            << ::testing::PrintToString(arguments);
    }
}

} // namespace
} // namespace tbx::test
