// Fault points in the C library calls that the access control makes. A test
// program that links these (the multi-process harness) puts its own
// definitions of quorprintf, flock, sem_trywait, sem_clockwait, sem_post,
// clock_nanosleep (the pauses between tries of the semaphore), syscall (for
// the futex waits on the library's lock), fchmodat, sem_unlink, shmat,
// readlink and getgrnam_r in the place of the C library's (and of the debug
// log stand-in's) for the library too. Each behaves like the original until
// a test arms it, in the process (usually a forked child) that should see
// it: then it pauses, stops or kills the process at a step, records the
// steps, reports waits or fails.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tbx::test {

// The calls that are steps, at which a process can be paused, stopped or
// killed. The value is the letter of the step in a recorded trace.
enum class Call : char {
    kSemaphoreWait = 'w', // sem_trywait or sem_clockwait
    kSemaphorePost = 'p',
    kLockFile = 'l',   // flock taking a lock
    kUnlockFile = 'u', // flock giving a lock back
    kLog = 'm',        // a debug-log message
};

// One step the library made, in the order made.
struct Step {
    Call call;
    std::string text; // the message without its "file.line.function: " prefix, for kLog
};

// At the first such step (for kLog, a message containing needle), writes
// 'P' to notify_fd and blocks until a byte (or end of file) arrives on
// resume_fd; then the step goes on.
void pause_at(Call call, const char *needle, int notify_fd, int resume_fd);

// Stops this process for good at the nth step from now (1: the next one),
// before the call or after it has returned: writes 'P' to notify_fd, then
// waits on resume_fd to be killed (it exits with 3 when resume_fd ends).
void stop_at(std::size_t n, bool after, int notify_fd, int resume_fd);

// Kills this process with SIGKILL at the nth log message or lock file call
// from now, of any thread.
void die_at_step(unsigned n);

// Records every step from now on in this process.
void start_trace();
// The steps recorded, as lines ("w", "m <message>", ...), and back.
std::string recorded_trace();
std::vector<Step> parse_trace(const std::string &lines);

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
