// Test seams in the C library calls that the access control makes. This
// program's own definitions of quorprintf, flock, sem_clockwait, sem_trywait,
// clock_nanosleep (the pauses between tries of the semaphore),
// syscall (for the futex waits on the library's lock), fchmodat, sem_unlink,
// shmat, readlink and getgrnam_r take the place of the C library's (and of
// the debug-log stand-in) for the library too. Each behaves like the
// original until a test arms it, in the process (usually a forked child)
// that should see it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tbx::test {

// The debug-log messages of this process since the last clear, kept without
// allocating, so that allocation failures can be swept through logging code.
void clear_log();
std::vector<std::string> log_lines();
int log_level(std::size_t index);
std::string log_text();
// The number of messages that contain fragment.
std::size_t count_in_log(const std::string &fragment);
// Messages that contain ".<function>: <text>", that is, text logged by
// function right after the message prefix.
std::size_t count_logged(const std::string &function, const std::string &text);

// Steps at which a process can be paused or killed.
enum class Step {
    kLog,        // a debug-log message containing the needle
    kLockFile,   // flock taking a lock
    kUnlockFile, // flock giving a lock back
};

// At the first such step, writes 'P' to notify_fd and blocks until a byte
// (or end of file) arrives on resume_fd.
void pause_at(Step step, const char *needle, int notify_fd, int resume_fd);

// Kills this process with SIGKILL at the nth step from now (log messages and
// flock calls count).
void die_at_step(unsigned n);

// Writes 'W' to fd when a wait begins (on the semaphore or on the library's
// lock) and 'T' after each wait period that ends without it.
void report_waits(int fd);

enum class FailingCall { kNone, kWait, kFchmodat, kSemUnlink, kShmat, kReadlink, kGetgrnam };

// While in scope, calls of that function fail with error (a wait without
// waiting): the first `calls` of them, or every one when calls is 0.
class CallFailure {
  public:
    CallFailure(FailingCall call, int error, unsigned calls = 0);
    ~CallFailure();
    CallFailure(const CallFailure &) = delete;
    CallFailure &operator=(const CallFailure &) = delete;
};

} // namespace tbx::test
