// Fault points in the C library calls the access control makes at each step
// of a grant or release. This program's own sem_trywait, sem_clockwait,
// sem_post, flock, syscall (for the futex waits on the library's lock) and
// quorprintf stand in front of the C library's and the debug log's for the
// library too; they behave like the originals until a process (a forked
// child) arms them, and then record each call, or stop the process at one
// of them until it is killed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tbx::test::faults {

// One call the library made, in the order made.
struct Step {
    char call;        // 'w' semaphore wait, 'p' post, 'l' lock, 'u' unlock, 'm' log message
    std::string text; // the message, for 'm'
};

// Records every call from now on in this process.
void start_trace();
// The calls recorded, as lines ("w", "m <message>", ...).
std::string recorded_trace();
std::vector<Step> parse_trace(const std::string &lines);

// Stops this process at the nth call from now (1: the next one): before
// it, or after it has returned. Writes 'P' to notify_fd, then waits for
// resume_fd, which never answers: the process is killed there.
void stop_at(std::size_t n, bool after, int notify_fd, int resume_fd);

// Writes 'W' to fd when a wait begins (on the semaphore or the library's
// lock) and 'T' each time a wait period ends without it.
void report_waits(int fd);

// How many debug-log messages of this process contain text.
std::size_t logged(const char *text);

} // namespace tbx::test::faults
