// The stand-ins behind fault_points.h. The originals are looked up when the
// program starts; nothing here allocates while a call is being recorded.
#include "fault_points.h"

#include "futex_wait_seam.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <semaphore.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

template <typename Function> Function next_definition(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const auto c_sem_clockwait =
    next_definition<int (*)(sem_t *, clockid_t, const timespec *)>("sem_clockwait");
const auto c_sem_trywait = next_definition<int (*)(sem_t *)>("sem_trywait");
const auto c_sem_post = next_definition<int (*)(sem_t *)>("sem_post");
const auto c_flock = next_definition<int (*)(int, int)>("flock");

// Calls beyond this number are still counted, and can still be stopped at, but are not recorded.
constexpr std::size_t kMaxSteps = 512;
constexpr std::size_t kTextSize = 96;
constexpr std::size_t kLogBytes = 1 << 18;

struct RecordedStep {
    char call;
    char text[kTextSize];
};

// Calls made since arming; 0 while nothing is armed.
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_calls{0};
bool g_tracing = false;
RecordedStep g_steps[kMaxSteps];
// Call numbers start at 1, so 0 matches no call and a process that only traces is never stopped.
std::size_t g_stop_at = 0;
bool g_stop_after = false;
int g_notify_fd = -1;
int g_resume_fd = -1;
int g_wait_fd = -1;

char g_log[kLogBytes];
std::size_t g_log_used = 0;

void note(int fd, char what) {
    if (fd >= 0) {
        (void)!write(fd, &what, 1);
    }
}

// The read blocks as long as a write end of the pipe is open. Bytes that do arrive are thrown
// away; only the end of the pipe leaves the loop.
[[noreturn]] void stop_here() {
    note(g_notify_fd, 'P');
    char byte = 0;
    for (;;) {
        if (read(g_resume_fd, &byte, 1) == 0) {
            _exit(3); // the test ended without killing this process
        }
    }
}

// Counts and records a call; stops before it when it is the armed one.
std::size_t reach(char call, const char *text) {
    if (!g_armed.load()) {
        // 0 is no call number: returned() takes it to mean that this call was not counted.
        return 0;
    }
    const std::size_t n = ++g_calls;
    if (g_tracing && n <= kMaxSteps) {
        g_steps[n - 1].call = call;
        std::snprintf(g_steps[n - 1].text, kTextSize, "%.*s", static_cast<int>(kTextSize - 1),
                      text);
    }
    if (n == g_stop_at && !g_stop_after) {
        // The caller has not yet made the real call here. For a stop after the call, it hands n to
        // returned() once the real call is back.
        stop_here();
    }
    return n;
}

void returned(std::size_t n) {
    if (n != 0 && n == g_stop_at && g_stop_after) {
        stop_here();
    }
}

void keep_log(const char *text) {
    // The terminator is stored too, as the separator by which logged() steps from one message to
    // the next.
    const std::size_t length = std::strlen(text) + 1;
    if (g_log_used + length > kLogBytes) {
        // A message is at most 1024 bytes with its terminator, so it fits after the restart.
        // Everything logged before the restart is no longer counted.
        g_log_used = 0; // long runs keep their latest messages
    }
    std::memcpy(g_log + g_log_used, text, length);
    g_log_used += length;
}

} // namespace

namespace tbx::test::faults {

void start_trace() {
    g_tracing = true;
    g_calls = 0;
    // Arming comes last, so that the first counted call finds the counter at 0 and gets number 1.
    g_armed = true;
}

std::string recorded_trace() {
    std::string lines;
    // The counter can run past the array, so only the stored steps are read.
    const std::size_t count = std::min(g_calls.load(), kMaxSteps);
    for (std::size_t i = 0; i < count; ++i) {
        lines += g_steps[i].call;
        if (g_steps[i].call == 'm') {
            lines += std::string(" ") + g_steps[i].text;
        }
        lines += '\n';
    }
    return lines;
}

std::vector<Step> parse_trace(const std::string &lines) {
    std::vector<Step> steps;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            // The text starts after the letter and a space: "m abc" gives 'm' and "abc", while "w"
            // gives 'w' and no text.
            steps.push_back({line[0], line.size() > 2 ? line.substr(2) : ""});
        }
    }
    return steps;
}

void stop_at(std::size_t n, bool after, int notify_fd, int resume_fd) {
    g_stop_at = n;
    g_stop_after = after;
    g_notify_fd = notify_fd;
    g_resume_fd = resume_fd;
    g_calls = 0;
    g_armed = true;
}

void report_waits(int fd) {
    g_wait_fd = fd;
}

std::size_t logged(const char *text) {
    std::size_t count = 0;
    // Each message counts once, however often it contains the text. The bound g_log_used keeps out
    // old bytes left behind by a restart.
    for (std::size_t at = 0; at < g_log_used; at += std::strlen(g_log + at) + 1) {
        count += std::strstr(g_log + at, text) != nullptr ? 1 : 0;
    }
    return count;
}

} // namespace tbx::test::faults

extern "C" int quorprintf(int /*level*/, int /*module*/, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The message is logged before its newline is cut, because searches may include it: a process
    // number followed by "\n" does not match a longer number that begins the same way. It is also
    // logged before reach(), which may never return.
    keep_log(text);
    // The prefix "file.line.function: " is left out of the step's text.
    const char *message = std::strstr(text, ": ");
    const char *shown = message != nullptr ? message + 2 : text;
    // A trace has one line per step, so a newline inside the text would split the step in two. The
    // cut shows in shown as well, which points into the same buffer.
    text[std::strcspn(text, "\n")] = '\0';
    reach('m', shown);
    return length;
}

extern "C" int sem_clockwait(sem_t *sem, clockid_t clock, const timespec *deadline) {
    const std::size_t n = reach('w', "");
    // 'W' is written before the real call, which may block; a reader of the pipe thus learns of
    // the wait while it lasts.
    note(g_wait_fd, 'W');
    const int result = c_sem_clockwait(sem, clock, deadline);
    // Writing to the pipes can change errno, and the caller needs the one from the wait to tell a
    // timeout from other failures.
    const int error = errno;
    if (result != 0 && error == ETIMEDOUT) {
        note(g_wait_fd, 'T');
    }
    returned(n);
    errno = error;
    return result;
}

extern "C" int sem_trywait(sem_t *sem) noexcept {
    // It is recorded with the same letter as a timed wait, but reports no 'W', since it cannot
    // block.
    const std::size_t n = reach('w', "");
    const int result = c_sem_trywait(sem);
    const int error = errno;
    returned(n);
    errno = error;
    return result;
}

// The futex sleeps on the library's lock are waits (reported), but no
// steps: they happen only when another process holds the lock.
extern "C" long syscall(long number, ...) noexcept {
    va_list args;
    va_start(args, number);
    const long result =
        tbx::test::forward_syscall(number, args, [](char what) { note(g_wait_fd, what); });
    va_end(args);
    return result;
}

extern "C" int sem_post(sem_t *sem) noexcept {
    // Stopped before the post, the process still holds the semaphore; stopped after it, the
    // semaphore has been given back.
    const std::size_t n = reach('p', "");
    const int result = c_sem_post(sem);
    returned(n);
    return result;
}

extern "C" int flock(int fd, int operation) noexcept {
    // Testing the bit makes LOCK_UN combined with LOCK_NB an unlock too. Shared and exclusive
    // requests are both recorded as 'l'.
    const std::size_t n = reach((operation & LOCK_UN) != 0 ? 'u' : 'l', "");
    const int result = c_flock(fd, operation);
    const int error = errno;
    returned(n);
    errno = error;
    return result;
}
