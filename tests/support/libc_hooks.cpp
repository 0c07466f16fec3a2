// The replacements behind fault_points.h and captured_log.h. The originals
// are looked up at start-up, so that no look-up allocates while a test runs;
// nothing here allocates while a step is counted or recorded.
#include "c_syscall.h"
#include "captured_log.h"
#include "fault_points.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <pthread.h>
#include <semaphore.h>
#include <sstream>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using tbx::test::Call;
using tbx::test::FailingCall;

template <typename Function> Function original(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const auto real_flock = original<int (*)(int, int)>("flock");
const auto real_sem_clockwait =
    original<int (*)(sem_t *, clockid_t, const timespec *)>("sem_clockwait");
const auto real_sem_trywait = original<int (*)(sem_t *)>("sem_trywait");
const auto real_sem_post = original<int (*)(sem_t *)>("sem_post");
const auto real_clock_nanosleep =
    original<int (*)(clockid_t, int, const timespec *, timespec *)>("clock_nanosleep");
const auto real_fchmodat = original<int (*)(int, const char *, mode_t, int)>("fchmodat");
const auto real_sem_unlink = original<int (*)(const char *)>("sem_unlink");
const auto real_shmat = original<void *(*)(int, const void *, int)>("shmat");
const auto real_readlink = original<ssize_t (*)(const char *, char *, size_t)>("readlink");
const auto real_getgrnam_r =
    original<int (*)(const char *, group *, char *, size_t, group **)>("getgrnam_r");

// ---- log capture ----

constexpr std::size_t kTextBytes = 1 << 20;
constexpr std::size_t kMaxMessages = 1 << 14;

pthread_mutex_t g_log_mutex = PTHREAD_MUTEX_INITIALIZER;
char g_text[kTextBytes];
std::size_t g_used = 0;
std::size_t g_start[kMaxMessages];
int g_level[kMaxMessages];
std::size_t g_count = 0;

void keep(int level, const char *text) {
    pthread_mutex_lock(&g_log_mutex);
    const std::size_t length = std::strlen(text) + 1;
    if (g_count == kMaxMessages || g_used + length > kTextBytes) {
        g_count = 0; // long runs keep only their latest messages
        g_used = 0;
    }
    std::memcpy(g_text + g_used, text, length);
    g_start[g_count] = g_used;
    g_level[g_count] = level;
    ++g_count;
    g_used += length;
    pthread_mutex_unlock(&g_log_mutex);
}

// ---- steps: pauses, stops, deaths and the trace ----

void note(int fd, char what) {
    if (fd >= 0) {
        (void)!write(fd, &what, 1);
    }
}

// Armed by one thread before the calls that reach them; any thread may.
Call g_pause_call = Call::kLog;
char g_pause_needle[256] = {};
std::atomic<bool> g_pause_armed{false};
int g_pause_notify_fd = -1;
int g_pause_resume_fd = -1;

std::atomic<unsigned> g_steps_to_death{0};

// Steps since stop_at or start_trace; not counted before either.
constexpr std::size_t kMaxSteps = 512;
constexpr std::size_t kStepTextSize = 96;

struct RecordedStep {
    Call call;
    char text[kStepTextSize];
};

std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_steps{0};
bool g_tracing = false;
RecordedStep g_trace[kMaxSteps];
std::size_t g_stop_at = 0;
bool g_stop_after = false;
int g_stop_notify_fd = -1;
int g_stop_resume_fd = -1;

void count_toward_death() {
    unsigned left = g_steps_to_death.load();
    while (left != 0 && !g_steps_to_death.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) {
        kill(getpid(), SIGKILL);
    }
}

void pause_if_armed(Call call, const char *text) {
    if (!g_pause_armed.load() || g_pause_call != call ||
        (call == Call::kLog && std::strstr(text, g_pause_needle) == nullptr) ||
        !g_pause_armed.exchange(false)) {
        return;
    }
    note(g_pause_notify_fd, 'P');
    char resume = 0;
    while (read(g_pause_resume_fd, &resume, 1) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void stop_here() {
    note(g_stop_notify_fd, 'P');
    char byte = 0;
    for (;;) {
        if (read(g_stop_resume_fd, &byte, 1) == 0) {
            _exit(3); // the test ended without killing this process
        }
    }
}

// A step before its call: counted, recorded (as shown), and paused (when
// text holds the needle), stopped or killed at when armed. Its number since
// counting began, 0 when not counted.
std::size_t reached(Call call, const char *text, const char *shown) {
    if (call == Call::kLog || call == Call::kLockFile || call == Call::kUnlockFile) {
        count_toward_death();
    }
    pause_if_armed(call, text);
    if (!g_counting.load()) {
        return 0;
    }
    const std::size_t n = ++g_steps;
    if (g_tracing && n <= kMaxSteps) {
        g_trace[n - 1].call = call;
        std::snprintf(g_trace[n - 1].text, kStepTextSize, "%.*s",
                      static_cast<int>(kStepTextSize - 1), shown);
    }
    if (n == g_stop_at && !g_stop_after) {
        stop_here();
    }
    return n;
}

// The same step once its call has returned.
void returned(std::size_t n) {
    if (n != 0 && n == g_stop_at && g_stop_after) {
        stop_here();
    }
}

// ---- waits and failures ----

int g_wait_fd = -1;
FailingCall g_failing = FailingCall::kNone;
int g_error = 0;
unsigned g_failures_left = 0; // 0: no limit

bool should_fail(FailingCall call) {
    if (g_failing != call) {
        return false;
    }
    if (g_failures_left != 0 && --g_failures_left == 0) {
        g_failing = FailingCall::kNone;
    }
    errno = g_error;
    return true;
}

void note_wait(char what) {
    note(g_wait_fd, what);
}

} // namespace

namespace tbx::test {

void clear_log() {
    pthread_mutex_lock(&g_log_mutex);
    g_count = 0;
    g_used = 0;
    pthread_mutex_unlock(&g_log_mutex);
}

std::vector<std::string> log_lines() {
    pthread_mutex_lock(&g_log_mutex);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < g_count; ++i) {
        lines.emplace_back(g_text + g_start[i]);
    }
    pthread_mutex_unlock(&g_log_mutex);
    return lines;
}

int log_level(std::size_t index) {
    pthread_mutex_lock(&g_log_mutex);
    const int level = index < g_count ? g_level[index] : -1;
    pthread_mutex_unlock(&g_log_mutex);
    return level;
}

std::string log_text() {
    std::string text;
    for (const std::string &line : log_lines()) {
        text += line;
    }
    return text;
}

std::size_t count_in_log(const std::string &fragment) {
    std::size_t count = 0;
    for (const std::string &line : log_lines()) {
        count += line.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::size_t count_logged(const std::string &function, const std::string &text) {
    return count_in_log("." + function + ": " + text);
}

void pause_at(Call call, const char *needle, int notify_fd, int resume_fd) {
    g_pause_call = call;
    std::snprintf(g_pause_needle, sizeof g_pause_needle, "%s", needle != nullptr ? needle : "");
    g_pause_notify_fd = notify_fd;
    g_pause_resume_fd = resume_fd;
    g_pause_armed.store(true);
}

void stop_at(std::size_t n, bool after, int notify_fd, int resume_fd) {
    g_stop_at = n;
    g_stop_after = after;
    g_stop_notify_fd = notify_fd;
    g_stop_resume_fd = resume_fd;
    g_steps = 0;
    g_counting = true;
}

void die_at_step(unsigned n) {
    g_steps_to_death.store(n);
}

void start_trace() {
    g_tracing = true;
    g_steps = 0;
    g_counting = true;
}

std::string recorded_trace() {
    std::string lines;
    const std::size_t count = std::min(g_steps.load(), kMaxSteps);
    for (std::size_t i = 0; i < count; ++i) {
        lines += static_cast<char>(g_trace[i].call);
        if (g_trace[i].call == Call::kLog) {
            lines += std::string(" ") + g_trace[i].text;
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
            steps.push_back({static_cast<Call>(line[0]), line.size() > 2 ? line.substr(2) : ""});
        }
    }
    return steps;
}

void report_waits(int fd) {
    g_wait_fd = fd;
}

CallFailure::CallFailure(FailingCall call, int error, unsigned calls) {
    g_failing = call;
    g_error = error;
    g_failures_left = calls;
}

CallFailure::~CallFailure() {
    g_failing = FailingCall::kNone;
}

} // namespace tbx::test

extern "C" int quorprintf(int level, int /*module*/, const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    keep(level, text);
    // A step's text leaves out the prefix "file.line.function: " and what
    // follows the first line.
    const char *message = std::strstr(text, ": ");
    const char *shown = message != nullptr ? message + 2 : text;
    char step[kStepTextSize];
    std::snprintf(step, sizeof step, "%.*s", static_cast<int>(std::strcspn(shown, "\n")), shown);
    reached(Call::kLog, text, step);
    return length;
}

extern "C" int flock(int fd, int operation) noexcept {
    const std::size_t n =
        reached((operation & LOCK_UN) != 0 ? Call::kUnlockFile : Call::kLockFile, "", "");
    const int result = real_flock(fd, operation);
    const int error = errno;
    returned(n);
    errno = error;
    return result;
}

extern "C" int sem_clockwait(sem_t *sem, clockid_t clock, const timespec *deadline) {
    const std::size_t n = reached(Call::kSemaphoreWait, "", "");
    if (should_fail(FailingCall::kWait)) {
        return -1;
    }
    note_wait('W');
    const int result = real_sem_clockwait(sem, clock, deadline);
    const int error = errno;
    if (result != 0 && error == ETIMEDOUT) {
        note_wait('T');
    }
    returned(n);
    errno = error;
    return result;
}

// A wait that is made to time out finds the semaphore taken, and its pauses
// between tries pass at once (each counts as one call); any other failure
// fails the try. A try that finds the semaphore taken begins a wait.
extern "C" int sem_trywait(sem_t *sem) noexcept {
    const std::size_t n = reached(Call::kSemaphoreWait, "", "");
    if (g_failing == FailingCall::kWait && g_error == ETIMEDOUT) {
        note_wait('W');
        errno = EAGAIN;
        return -1;
    }
    if (should_fail(FailingCall::kWait)) {
        return -1;
    }
    const int result = real_sem_trywait(sem);
    const int error = errno;
    if (result != 0 && error == EAGAIN) {
        note_wait('W');
    }
    returned(n);
    errno = error;
    return result;
}

extern "C" int sem_post(sem_t *sem) noexcept {
    const std::size_t n = reached(Call::kSemaphorePost, "", "");
    const int result = real_sem_post(sem);
    const int error = errno;
    returned(n);
    errno = error;
    return result;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                               timespec *remain) {
    if (g_failing == FailingCall::kWait && g_error == ETIMEDOUT) {
        (void)should_fail(FailingCall::kWait);
        note_wait('T');
        return 0;
    }
    return real_clock_nanosleep(clock, flags, request, remain);
}

// The library sleeps on its lock with the futex call: those sleeps are
// waits too (reported, but no steps: they happen only when another process
// holds the lock). Every call goes on to the C library's syscall with the
// caller's six arguments.
extern "C" long syscall(long number, ...) noexcept {
    long arguments[6];
    va_list args;
    va_start(args, number);
    for (long &argument : arguments) {
        argument = va_arg(args, long);
    }
    va_end(args);
    const bool futex_wait = number == SYS_futex && (arguments[1] & FUTEX_CMD_MASK) == FUTEX_WAIT;
    if (futex_wait) {
        note_wait('W');
    }
    const long result = tbx::test::c_syscall()(number, arguments[0], arguments[1], arguments[2],
                                               arguments[3], arguments[4], arguments[5]);
    const int error = errno;
    if (futex_wait && result != 0 && error == ETIMEDOUT) {
        note_wait('T');
    }
    errno = error;
    return result;
}

extern "C" int fchmodat(int dirfd, const char *path, mode_t mode, int flags) noexcept {
    return should_fail(FailingCall::kFchmodat) ? -1 : real_fchmodat(dirfd, path, mode, flags);
}

extern "C" int sem_unlink(const char *name) noexcept {
    return should_fail(FailingCall::kSemUnlink) ? -1 : real_sem_unlink(name);
}

extern "C" void *shmat(int id, const void *address, int flags) noexcept {
    return should_fail(FailingCall::kShmat) ? reinterpret_cast<void *>(-1)
                                            : real_shmat(id, address, flags);
}

// Not noexcept: the C library declares it without (it is a cancellation
// point), and Clang refuses a declaration that differs.
extern "C" int getgrnam_r(const char *name, group *record, char *buffer, size_t size,
                          group **found) {
    if (should_fail(FailingCall::kGetgrnam)) {
        *found = nullptr;
        return errno;
    }
    return real_getgrnam_r(name, record, buffer, size, found);
}

extern "C" ssize_t readlink(const char *path, char *buffer, size_t size) noexcept {
    return should_fail(FailingCall::kReadlink) ? -1 : real_readlink(path, buffer, size);
}
