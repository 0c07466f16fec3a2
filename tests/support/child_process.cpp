// Forking, pipes, deadlines and reaping for the multi-process tests.
#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tbx::test {

namespace {

using Clock = std::chrono::steady_clock;

// The parent's pipe ends of every child, closed in each new child so that
// end of file reaches a child when the parent closes its end.
std::vector<int> g_parent_ends;

void write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            return line;
        }
        line += c;
    }
}

char read_byte(int fd) {
    char c = 0;
    ssize_t n = 0;
    do {
        n = read(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? c : 0;
}

// Whether fd has something to read (or has reached its end) before the
// point in time.
bool readable_by(int fd, Clock::time_point until) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

void forget_end(int fd) {
    g_parent_ends.erase(std::remove(g_parent_ends.begin(), g_parent_ends.end(), fd),
                        g_parent_ends.end());
    close(fd);
}

} // namespace

void Channel::send(const std::string &line) const {
    write_all(out_, line + "\n");
}

std::string Channel::receive() const {
    return read_line(in_);
}

void Channel::pause_at(Call call, const char *needle) const {
    tbx::test::pause_at(call, needle, events_, in_);
}

void Channel::stop_at(std::size_t n, bool after) const {
    tbx::test::stop_at(n, after, events_, in_);
}

Child::Child(const std::function<int(Channel &)> &body) {
    int down[2];
    int up[2];
    int events[2];
    if (pipe(down) != 0 || pipe(up) != 0 || pipe(events) != 0) {
        std::perror("pipe");
        std::abort();
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        std::perror("fork");
        std::abort();
    }
    if (pid_ == 0) {
        for (int fd : g_parent_ends) {
            close(fd);
        }
        close(down[1]);
        close(up[0]);
        close(events[0]);
        Channel channel(down[0], up[1], events[1]);
        int result = 99;
        try {
            result = body(channel);
        } catch (...) {
            result = 98;
        }
        _exit(result);
    }
    close(down[0]);
    close(up[1]);
    close(events[1]);
    to_child_ = down[1];
    from_child_ = up[0];
    events_ = events[0];
    g_parent_ends.insert(g_parent_ends.end(), {to_child_, from_child_, events_});
}

Child::~Child() {
    if (status_ < 0) {
        kill_now();
    }
    forget_end(to_child_);
    forget_end(from_child_);
    forget_end(events_);
}

void Child::send(const std::string &line) const {
    write_all(to_child_, line + "\n");
}

std::string Child::receive() const {
    return read_line(from_child_);
}

std::optional<std::string> Child::receive(std::chrono::milliseconds deadline) const {
    const Clock::time_point until = Clock::now() + deadline;
    std::string line;
    while (readable_by(from_child_, until)) {
        const char c = read_byte(from_child_);
        if (c == 0) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return std::nullopt;
}

char Child::next_event() const {
    return read_byte(events_);
}

bool Child::await_event(char note) const {
    for (;;) {
        const char c = next_event();
        if (c == 0) {
            return false;
        }
        if (c == note) {
            return true;
        }
    }
}

bool Child::await_event(char note, std::chrono::milliseconds deadline) const {
    const Clock::time_point until = Clock::now() + deadline;
    while (readable_by(events_, until)) {
        const char c = next_event();
        if (c == 0) {
            return false;
        }
        if (c == note) {
            return true;
        }
    }
    return false;
}

bool Child::has_line_ready() const {
    return readable_by(from_child_, Clock::now());
}

void Child::resume() const {
    write_all(to_child_, "r");
}

void Child::kill_now() {
    if (status_ >= 0) {
        return;
    }
    kill(pid_, SIGKILL);
    wait();
}

int Child::wait() {
    if (status_ >= 0) {
        return status_;
    }
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

} // namespace tbx::test
