// The child writes one byte ('y' or 'n') after prepare() and then reads its
// release pipe until the test closes it; the test reaps it in every case.
#include "state_holder.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbx::test {

StateHolder::StateHolder(const std::function<bool()> &prepare) {
    int report[2];
    int release[2];
    EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(release, O_CLOEXEC), 0);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        close(report[0]);
        close(release[1]);
        const char answer = prepare() ? 'y' : 'n';
        (void)!write(report[1], &answer, 1);
        char byte;
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(report[1]);
    close(release[0]);
    report_ = report[0];
    release_ = release[1];
}

StateHolder::~StateHolder() {
    if (release_ >= 0) {
        close(release_);
    }
    if (report_ >= 0) {
        close(report_);
    }
    if (pid_ > 0) {
        waitpid(pid_, nullptr, 0);
    }
}

bool StateHolder::ready() {
    char answer = 0;
    return read(report_, &answer, 1) == 1 && answer == 'y';
}

std::string StateHolder::name() const {
    std::string comm = read_file("/proc/" + std::to_string(pid_) + "/comm");
    if (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    return comm;
}

void StateHolder::kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace tbx::test
