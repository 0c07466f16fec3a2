// Forking, the three pipes and reaping of forked_process.h.
#include "forked_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbx::test {
namespace {

using Clock = std::chrono::steady_clock;

// Whether fd has something to read (or has reached its end) before the
// point in time.
bool readable_by(int fd, Clock::time_point until) {
    for (;;) {
        // The time left is worked out anew on each pass, so interrupting signals do not push the
        // deadline back.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        // A negative timeout would make poll wait forever, hence the 0. A deadline already past
        // still gets one look, which reply_ready() relies on.
        const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

// One byte, or none at the end of the pipe.
std::optional<char> read_byte(int fd) {
    char byte = 0;
    ssize_t n = 0;
    do {
        n = read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? std::optional<char>(byte) : std::nullopt;
}

void write_line(int fd, const std::string &line) {
    const std::string text = line + "\n";
    // A pipe may take only part of the text; the loop goes on from the first byte not yet written.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

} // namespace

std::string ChildEnds::next_command() const {
    std::string line;
    // Reading single bytes takes nothing beyond the newline, so later bytes stay in the pipe for
    // the next reader. If the pipe ends first, what has arrived is returned.
    for (std::optional<char> c = read_byte(commands); c && *c != '\n'; c = read_byte(commands)) {
        line += *c;
    }
    return line;
}

void ChildEnds::reply(const std::string &line) const {
    write_line(replies, line);
}

ForkedProcess::ForkedProcess(const std::function<int(const ChildEnds &)> &body) {
    int to_child[2];
    int from_child[2];
    int events[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0 ||
        pipe2(events, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // If the child kept its copy of this write end, its own reads of commands would never see
        // the end of the pipe.
        close(to_child[1]);
        close(from_child[0]);
        close(events[0]);
        // The child never returns from the constructor, so what body captured by reference is
        // still alive. _exit also skips the exit handlers and buffered output inherited from the
        // parent.
        _exit(body(ChildEnds{to_child[0], from_child[1], events[1]}));
    }
    close(to_child[0]);
    // With the parent's copy closed, the end of the child closes the pipe, and reply() sees that
    // without waiting for its deadline.
    close(from_child[1]);
    close(events[1]);
    commands_ = to_child[1];
    replies_ = from_child[0];
    events_ = events[0];
}

ForkedProcess::~ForkedProcess() {
    // A negative status_ means not yet reaped. The test of pid_ matters after a failed pipe or
    // fork: kill() takes -1 as every process it may signal.
    if (status_ < 0 && pid_ > 0) {
        kill_now();
    }
    for (int fd : {commands_, replies_, events_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void ForkedProcess::command(const std::string &line) const {
    write_line(commands_, line);
}

std::optional<std::string> ForkedProcess::reply(std::chrono::milliseconds deadline) const {
    const Clock::time_point until = Clock::now() + deadline;
    std::string line;
    // One deadline covers the whole line, not each byte. A line still incomplete by then, or at
    // the end of the pipe, is dropped.
    while (readable_by(replies_, until)) {
        const std::optional<char> c = read_byte(replies_);
        if (!c) {
            return std::nullopt;
        }
        if (*c == '\n') {
            return line;
        }
        line += *c;
    }
    return std::nullopt;
}

bool ForkedProcess::reply_ready() const {
    return readable_by(replies_, Clock::now());
}

bool ForkedProcess::event(char wanted, std::chrono::milliseconds deadline) const {
    const Clock::time_point until = Clock::now() + deadline;
    // Bytes passed over are gone: waiting for 'T' when "WT" is in the pipe uses up the 'W' as
    // well.
    while (readable_by(events_, until)) {
        const std::optional<char> c = read_byte(events_);
        if (!c) {
            return false;
        }
        if (*c == wanted) {
            return true;
        }
    }
    return false;
}

void ForkedProcess::kill_now() {
    // Once reaped, the process number may belong to another process, so it must not be signalled
    // again.
    if (status_ < 0) {
        kill(pid_, SIGKILL);
        finish();
    }
}

int ForkedProcess::finish() {
    if (status_ < 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Kept for later calls, as a child can be reaped only once. An exit with 3 gives 3;
        // SIGKILL, signal 9, gives 128 + 9 = 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
}

} // namespace tbx::test
