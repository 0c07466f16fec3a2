// printDebugInfo: the process, its user and the semaphore file's listing at
// the informational level, the listing taken from /bin/ls whatever the
// caller's PATH, and each step's failure.
#include "captured_log.h"
#include "child_bodies.h"
#include "child_process.h"
#include "controller_accounts.h"
#include "fault_points.h"
#include "grant_calls.h"
#include "shared_table_view.h"
#include "tamblirox.h"
#include "test_files.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

constexpr const char *kPiecePrefix = ".printDebugInfo: printDebugInfo:";

// The listing pieces logged, without their prefix.
std::vector<std::string> listing_pieces() {
    std::vector<std::string> pieces;
    const std::vector<std::string> lines = log_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The process and user lines carry the same prefix as the listing, so they are told apart
        // by their text and left out.
        const std::size_t at = lines[i].find(kPiecePrefix);
        if (at != std::string::npos &&
            lines[i].find("printDebugInfo: Process Name") == std::string::npos &&
            lines[i].find("printDebugInfo: Current user") == std::string::npos) {
            EXPECT_EQ(log_level(i), 1) << lines[i];
            pieces.push_back(lines[i].substr(at + std::strlen(kPiecePrefix)));
        }
    }
    return pieces;
}

TEST(AccessDebugInfo, logs_process_user_and_listing_from_bin_ls) {
    EXPECT_TRUE(mounted().empty()); // the semaphore file exists
    ASSERT_EQ(mkdir("/tmp/bin", 0755), 0);
    write_file("/tmp/bin/ls", "#!/bin/sh\necho planted\n");
    ASSERT_EQ(chmod("/tmp/bin/ls", 0755), 0);
    // With only this directory in PATH, an ls looked up by name would run the script above and put
    // "planted" in the log.
    setenv("PATH", "/tmp/bin", 1);
    clear_log();

    EXPECT_EQ(printDebugInfo(), 0);
    char executable[1024] = {};
    // readlink adds no terminating zero; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
    const std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), 3u) << log_text();
    EXPECT_NE(lines[0].find(std::string(".printDebugInfo: printDebugInfo: Process Name ") +
                            executable + "\n"),
              std::string::npos);
    EXPECT_NE(lines[1].find(".printDebugInfo: printDebugInfo: Current user: root\n"),
              std::string::npos);
    EXPECT_EQ(log_level(0), 1);
    EXPECT_EQ(log_level(1), 1);
    const std::vector<std::string> pieces = listing_pieces();
    ASSERT_EQ(pieces.size(), 1u) << log_text();
    EXPECT_EQ(pieces[0].rfind("-rwxrwx--- 1 root novra ", 0), 0u) << pieces[0];
    EXPECT_NE(pieces[0].find(" /dev/shm/sem.novraAccessSharedMemSempahore\n"), std::string::npos);
    EXPECT_EQ(log_text().find("planted"), std::string::npos);
}

TEST(AccessDebugInfo, a_listing_line_longer_than_127_characters_comes_in_pieces) {
    EXPECT_TRUE(mounted().empty());
    // The text before the group, "-rwxrwx--- 1 root ", has 18 characters, so with 120 more the
    // name ends at 138, past the 127 of one piece. The cut falls inside the name, which is found
    // whole only after the two pieces are joined.
    const std::string group(120, 'g');
    write_file("/etc/group", read_file("/etc/group") + group + ":x:4300:\n");
    // An owner of -1 leaves the owner as it is, so just the group changes.
    ASSERT_EQ(chown(kSemaphoreFile, static_cast<uid_t>(-1), 4300), 0);
    clear_log();

    EXPECT_EQ(printDebugInfo(), 0);
    const std::vector<std::string> pieces = listing_pieces();
    ASSERT_EQ(pieces.size(), 2u) << log_text();
    EXPECT_EQ(pieces[0].size(), 127u);
    EXPECT_EQ(pieces[0].find('\n'), std::string::npos);
    const std::string line = pieces[0] + pieces[1];
    EXPECT_NE(line.find(" root " + group + " "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
}

struct FailingStep {
    const char *name;
    std::function<void()> arrange; // runs in the child before the call
    const char *message;
};

class DebugInfoFailure : public testing::TestWithParam<FailingStep> {};

// The arranged failures change the user, the descriptor limit or the signal handling of a whole
// process, so they are confined to a child that ends with the case.
TEST_P(DebugInfoFailure, returns_1_with_the_steps_message) {
    EXPECT_TRUE(mounted().empty());
    const FailingStep &step = GetParam();
    Child child([&](Channel &) {
        step.arrange();
        // Cleared after arrange(), so the last line checked below comes from the call itself.
        clear_log();
        const bool failed = printDebugInfo() == 1;
        const std::vector<std::string> lines = log_lines();
        return child_result(failed && !lines.empty() &&
                            lines.back().find(std::string(".printDebugInfo: ") + step.message) !=
                                std::string::npos &&
                            log_level(lines.size() - 1) == 4);
    });
    EXPECT_EQ(child.wait(), 0);
}

// Each case breaks one step and names the message expected from it. The static failure object
// outlives its lambda and so still exists during the call. Ignoring SIGCHLD makes the kernel
// discard ended children, which leaves pclose no status to collect.
INSTANTIATE_TEST_SUITE_P(
    AccessDebugInfo, DebugInfoFailure,
    testing::Values(
        FailingStep{"executable_unreadable",
                    [] { static CallFailure failure(FailingCall::kReadlink, EACCES); }, "readlink"},
        FailingStep{"user_without_account", [] { become_user(12345, 12345, {}); }, "getpwuid"},
        FailingStep{"no_descriptor_for_the_pipe",
                    [] {
                        // One descriptor left: enough for the account
                        // look-up, one short of a pipe.
                        const int lowest = dup(0);
                        close(lowest);
                        // The limit is one above the highest number allowed: if dup gave 7, a
                        // limit of 8 still lets descriptor 7 be opened, but the second end of a
                        // pipe would need 8 and fails.
                        const rlimit limit{static_cast<rlim_t>(lowest) + 1,
                                           static_cast<rlim_t>(lowest) + 1};
                        setrlimit(RLIMIT_NOFILE, &limit);
                    },
                    "popen error"},
        FailingStep{"children_not_collectable", [] { signal(SIGCHLD, SIG_IGN); }, "pclose error"}),
    [](const testing::TestParamInfo<FailingStep> &info) { return info.param.name; });

} // namespace
} // namespace tbx::test
