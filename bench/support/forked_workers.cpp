// Workers report through pipes, one byte each: 'k' when their step
// succeeded, 'f' when it failed; a worker that dies says nothing, which
// the parent sees as an early end of the pipe. The start is the closing of
// a pipe that every worker reads.
#include "forked_workers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace tbx::bench {

namespace {

constexpr char kSucceeded = 'k';
constexpr char kFailed = 'f';

struct Pipe {
    int read_end = -1;
    int write_end = -1;

    bool open() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read_end = ends[0];
        write_end = ends[1];
        return true;
    }
    void close_read() { close_end(read_end); }
    void close_write() { close_end(write_end); }
    ~Pipe() {
        close_read();
        close_write();
    }

  private:
    static void close_end(int &fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
};

void say(int fd, bool succeeded) {
    const char byte = succeeded ? kSucceeded : kFailed;
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void run_worker(int worker, pid_t parent, Pipe &ready, Pipe &start, Pipe &done,
                             const std::function<bool(int)> &prepare,
                             const std::function<bool(int)> &work) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(1);
    }
    ready.close_read();
    start.close_write();
    done.close_read();
    const bool prepared = prepare(worker);
    say(ready.write_end, prepared);
    // So that the parent hears the end of the pipe when a worker dies
    // before it is ready, instead of waiting for the others' start.
    ready.close_write();
    if (!prepared) {
        _exit(1);
    }
    char byte;
    while (read(start.read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    const bool worked = work(worker);
    say(done.write_end, worked);
    // No exit handlers: they belong to the benchmark program.
    _exit(worked ? 0 : 1);
}

// Reads one byte from each of `count` workers; the error when one failed
// or ended first.
std::string hear_all(int fd, int count, const char *step) {
    int failed = 0;
    for (int heard = 0; heard < count;) {
        char byte;
        const ssize_t n = read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::string("a worker ended while ") + step;
        }
        failed += byte == kSucceeded ? 0 : 1;
        ++heard;
    }
    return failed == 0 ? std::string() : std::string("a worker failed while ") + step;
}

void end_workers(const std::vector<pid_t> &workers, bool kill_them) {
    for (pid_t pid : workers) {
        if (kill_them) {
            kill(pid, SIGKILL);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace

WorkersOutcome run_forked_workers(int processes, const std::function<bool(int)> &prepare,
                                  const std::function<bool(int)> &work) {
    WorkersOutcome outcome;
    Pipe ready, start, done;
    if (!ready.open() || !start.open() || !done.open()) {
        outcome.error = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    const pid_t parent = getpid();
    std::vector<pid_t> workers;
    for (int worker = 0; worker < processes; ++worker) {
        const pid_t pid = fork();
        if (pid == 0) {
            run_worker(worker, parent, ready, start, done, prepare, work);
        }
        if (pid < 0) {
            outcome.error = std::string("fork: ") + std::strerror(errno);
            break;
        }
        workers.push_back(pid);
    }
    ready.close_write();
    done.close_write();
    // After a failed fork, the workers made are let finish preparing first.
    const std::string unready =
        hear_all(ready.read_end, static_cast<int>(workers.size()), "preparing");
    if (outcome.error.empty()) {
        outcome.error = unready;
    }
    if (!outcome.error.empty()) {
        // Stopped before the start, so that none of them begins its work.
        end_workers(workers, true);
        return outcome;
    }
    const auto begin = std::chrono::steady_clock::now();
    // Every worker waits to read the start pipe: closing it starts them all.
    start.close_write();
    outcome.error = hear_all(done.read_end, processes, "working");
    const auto end = std::chrono::steady_clock::now();
    end_workers(workers, !outcome.error.empty());
    outcome.ok = outcome.error.empty();
    outcome.seconds = std::chrono::duration<double>(end - begin).count();
    return outcome;
}

} // namespace tbx::bench
