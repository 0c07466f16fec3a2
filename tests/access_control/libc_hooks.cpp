// The replacements behind libc_hooks.h. The originals are looked up at
// start-up, so that no look-up allocates while a test runs.
#include "libc_hooks.h"

#include "futex_wait_seam.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// Defines flock, sem_trywait, shmat and other C library functions in the test program, so that
// calls arrive here first and then go on to the next definition, found with dlsym and RTLD_NEXT.
// quorprintf keeps its messages in a fixed buffer for the log functions to read. Messages and
// flock calls also count as steps, at which the process can be paused or killed. A CallFailure
// makes one kind of call fail while it lives, or for a number of calls, and waits are reported on
// a descriptor. Failure and wait settings are plain globals, to be set before the calls that read
// them.
template <typename Function> Function original(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const auto real_flock = original<int (*)(int, int)>("flock");
const auto real_sem_clockwait =
    original<int (*)(sem_t *, clockid_t, const timespec *)>("sem_clockwait");
const auto real_sem_trywait = original<int (*)(sem_t *)>("sem_trywait");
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
// There is room for 16384 messages or 1048576 bytes of text; whichever runs out first makes keep
// start over.
constexpr std::size_t kMaxMessages = 1 << 14;

// The mutex is initialised statically and the buffers are fixed arrays, so keeping a message
// allocates nothing and does not disturb tests that make allocations fail.
pthread_mutex_t g_log_mutex = PTHREAD_MUTEX_INITIALIZER;
char g_text[kTextBytes];
std::size_t g_used = 0;
// Message i starts at g_text + g_start[i] and has level g_level[i], for i below g_count.
std::size_t g_start[kMaxMessages];
int g_level[kMaxMessages];
std::size_t g_count = 0;

void keep(int level, const char *text) {
    pthread_mutex_lock(&g_log_mutex);
    // The terminating zero is kept too, so each message can be read as a C string. After "ab" and
    // "cde" the starts are 0 and 3 and g_used is 7.
    const std::size_t length = std::strlen(text) + 1;
    // Starting over drops all earlier messages. The new one then fits for certain, as quorprintf
    // hands over at most 4096 bytes.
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

// ---- pause and kill points ----

// Armed by one thread before the calls that reach them; any thread may.
tbx::test::Step g_pause_step = tbx::test::Step::kLog;
char g_pause_needle[256] = {};
std::atomic<bool> g_pause_armed{false};
int g_notify_fd = -1;
int g_resume_fd = -1;
std::atomic<unsigned> g_steps_to_death{0};

void count_step() {
    unsigned left = g_steps_to_death.load();
    // A failed exchange loads the current value into left and tries again, so threads that arrive
    // together each take one off. At 0 nothing is counted.
    while (left != 0 && !g_steps_to_death.compare_exchange_weak(left, left - 1)) {
    }
    // left is the value before the subtraction. With die_at_step(3) the steps see 3, 2 and 1, and
    // the third kills the process. SIGKILL runs no handlers or destructors, so shared memory stays
    // just as it was.
    if (left == 1) {
        kill(getpid(), SIGKILL);
    }
}

void reached(tbx::test::Step step, const char *text) {
    count_step();
    // The step and the needle are read after the flag is seen set. The exchange comes last, so a
    // step that does not match leaves the pause armed, and of several matching threads one alone
    // stops.
    if (!g_pause_armed.load() || g_pause_step != step ||
        (step == tbx::test::Step::kLog && std::strstr(text, g_pause_needle) == nullptr) ||
        !g_pause_armed.exchange(false)) {
        return;
    }
    const char note = 'P';
    (void)!write(g_notify_fd, &note, 1);
    char resume = 0;
    // Blocks until the test sends a byte. A signal restarts the read, while a closed pipe ends the
    // pause as well.
    while (read(g_resume_fd, &resume, 1) < 0 && errno == EINTR) {
    }
}

// ---- waits and failures ----

int g_wait_fd = -1;
tbx::test::FailingCall g_failing = tbx::test::FailingCall::kNone;
int g_error = 0;
unsigned g_failures_left = 0; // 0: no limit

bool should_fail(tbx::test::FailingCall call) {
    if (g_failing != call) {
        return false;
    }
    // With a limit of 2, the first call leaves 1, the second leaves 0 and switches the failure
    // off; both still fail and the third goes through. A limit that starts at 0 is not counted
    // down.
    if (g_failures_left != 0 && --g_failures_left == 0) {
        g_failing = tbx::test::FailingCall::kNone;
    }
    errno = g_error;
    return true;
}

void note_wait(char what) {
    // A descriptor of -1 means that nobody wants the reports.
    if (g_wait_fd >= 0) {
        (void)!write(g_wait_fd, &what, 1);
    }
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
        // The text is copied under the mutex, so the lines stay valid when the buffer is cleared
        // or starts over.
        lines.emplace_back(g_text + g_start[i]);
    }
    pthread_mutex_unlock(&g_log_mutex);
    return lines;
}

int log_level(std::size_t index) {
    pthread_mutex_lock(&g_log_mutex);
    // An index past the last message gives -1 instead of a stale level.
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
    // The dot and the colon enclose the whole function name, so a name that merely ends in
    // function does not match. For "releaseLock" the search is for ".releaseLock: " followed by
    // text, which may be just the start of the message.
    return count_in_log("." + function + ": " + text);
}

void pause_at(Step step, const char *needle, int notify_fd, int resume_fd) {
    g_pause_step = step;
    std::snprintf(g_pause_needle, sizeof g_pause_needle, "%s", needle != nullptr ? needle : "");
    g_notify_fd = notify_fd;
    g_resume_fd = resume_fd;
    // The flag is set last: a thread that sees it set also sees the step, needle and descriptors
    // stored before it.
    g_pause_armed.store(true);
}

void die_at_step(unsigned n) {
    g_steps_to_death.store(n);
}

void report_waits(int fd) {
    g_wait_fd = fd;
}

CallFailure::CallFailure(FailingCall call, int error, unsigned calls) {
    // There is one set of failure settings, so a second CallFailure replaces the first, and the
    // end of either switches failing off.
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
    // The message is kept before the step is reached, so a process stopped at a message already
    // has it in its log. Text beyond 4095 characters is cut, though the returned length is that of
    // the full message.
    keep(level, text);
    reached(tbx::test::Step::kLog, text);
    return length;
}

extern "C" int flock(int fd, int operation) noexcept {
    // The step comes before the real call: a process stopped or killed at kLockFile does not have
    // the lock yet, and at kUnlockFile still has it.
    reached((operation & LOCK_UN) != 0 ? tbx::test::Step::kUnlockFile : tbx::test::Step::kLockFile,
            "");
    return real_flock(fd, operation);
}

extern "C" int sem_clockwait(sem_t *sem, clockid_t clock, const timespec *deadline) {
    if (should_fail(tbx::test::FailingCall::kWait)) {
        return -1;
    }
    note_wait('W');
    const int result = real_sem_clockwait(sem, clock, deadline);
    if (result != 0 && errno == ETIMEDOUT) {
        // Writing the note can change errno, which the caller reads to learn why the wait ended.
        const int error = errno;
        note_wait('T');
        errno = error;
    }
    return result;
}

// A wait that is made to time out finds the semaphore taken, and its pauses
// between tries pass at once (each counts as one call); any other failure
// fails the try. A try that finds the semaphore taken begins a wait.
extern "C" int sem_trywait(sem_t *sem) noexcept {
    // This try is not counted; the pause that follows it in clock_nanosleep is, so one try and one
    // pause together use up one call of the limit.
    if (g_failing == tbx::test::FailingCall::kWait && g_error == ETIMEDOUT) {
        note_wait('W');
        errno = EAGAIN;
        return -1;
    }
    if (should_fail(tbx::test::FailingCall::kWait)) {
        return -1;
    }
    const int result = real_sem_trywait(sem);
    if (result != 0 && errno == EAGAIN) {
        note_wait('W');
        // Set again because the write in note_wait may have changed it.
        errno = EAGAIN;
    }
    return result;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                               timespec *remain) {
    if (g_failing == tbx::test::FailingCall::kWait && g_error == ETIMEDOUT) {
        (void)should_fail(tbx::test::FailingCall::kWait);
        // The pause is skipped and its period reported as over. The result is 0 because
        // clock_nanosleep returns its error number directly and not through errno.
        note_wait('T');
        return 0;
    }
    return real_clock_nanosleep(clock, flags, request, remain);
}

// The library sleeps on its lock with the futex call: those sleeps are
// waits too.
extern "C" long syscall(long number, ...) noexcept {
    va_list args;
    va_start(args, number);
    const long result = tbx::test::forward_syscall(number, args, note_wait);
    va_end(args);
    return result;
}

extern "C" int fchmodat(int dirfd, const char *path, mode_t mode, int flags) noexcept {
    return should_fail(tbx::test::FailingCall::kFchmodat) ? -1
                                                          : real_fchmodat(dirfd, path, mode, flags);
}

extern "C" int sem_unlink(const char *name) noexcept {
    return should_fail(tbx::test::FailingCall::kSemUnlink) ? -1 : real_sem_unlink(name);
}

extern "C" void *shmat(int id, const void *address, int flags) noexcept {
    // shmat reports failure with the address -1, not with a null pointer.
    return should_fail(tbx::test::FailingCall::kShmat) ? reinterpret_cast<void *>(-1)
                                                       : real_shmat(id, address, flags);
}

extern "C" int getgrnam_r(const char *name, group *record, char *buffer, size_t size,
                          group **found) noexcept {
    if (should_fail(tbx::test::FailingCall::kGetgrnam)) {
        *found = nullptr;
        // getgrnam_r returns the error number itself, which should_fail has just put into errno. A
        // null record with a result of 0 would mean that there is no such group.
        return errno;
    }
    return real_getgrnam_r(name, record, buffer, size, found);
}

extern "C" ssize_t readlink(const char *path, char *buffer, size_t size) noexcept {
    return should_fail(tbx::test::FailingCall::kReadlink) ? -1 : real_readlink(path, buffer, size);
}
