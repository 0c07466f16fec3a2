// The command is started with fork and execvp (its first word may be an
// emulator found on PATH); its standard output and error come back through
// two pipes read until both close, so a report of any size cannot block it.
#include "inspect_runner.h"

#include "inspect_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace tbx::test {

namespace {

// In the child: -1 when it may not become uid.
constexpr int kCannotSwitch = 126;

InspectRun run(const std::vector<std::string> &arguments,
               const std::vector<std::string> &environment, std::optional<uid_t> uid) {
    std::vector<std::string> words = inspect_command();
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (const std::string &entry : environment) {
            putenv(const_cast<char *>(entry.c_str()));
        }
        if (uid && (setgroups(0, nullptr) != 0 || setresgid(*uid, *uid, *uid) != 0 ||
                    setresuid(*uid, *uid, *uid) != 0)) {
            _exit(kCannotSwitch);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    InspectRun result{-1, {}, {}};
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t length = read(fds[i].fd, buffer, sizeof buffer);
            if (length > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(length));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace

InspectRun run_inspect(const std::vector<std::string> &arguments,
                       const std::vector<std::string> &environment) {
    return run(arguments, environment, std::nullopt);
}

std::optional<InspectRun> run_inspect_as(uid_t uid, const std::vector<std::string> &arguments) {
    InspectRun result = run(arguments, {}, uid);
    // The command could itself exit with 126, so silence on both streams is required too.
    if (result.status == kCannotSwitch && result.out.empty() && result.err.empty()) {
        return std::nullopt;
    }
    return result;
}

std::vector<std::string> inspect_command() {
    return TBX_INSPECT_COMMAND;
}

std::string fixture_library() {
    return TBX_INSPECT_FIXTURE_LIBRARY;
}

} // namespace tbx::test
