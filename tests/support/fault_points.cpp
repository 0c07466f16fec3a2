// The steps, waits and failures of fault_points.h, armed by a test and met
// by the program's own C library calls.
#include "fault_points.h"

#include "hook_state.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace {

using tbx::test::Call;
using tbx::test::FailingCall;
using tbx::test::hooks::kStepTextSize;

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

// Waits reported, and the calls made to fail.
int g_wait_fd = -1;
FailingCall g_failing = FailingCall::kNone;
int g_error = 0;
unsigned g_failures_left = 0; // 0: no limit

} // namespace

namespace tbx::test::hooks {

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

void returned(std::size_t n) {
    if (n != 0 && n == g_stop_at && g_stop_after) {
        stop_here();
    }
}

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

bool waits_time_out() {
    return g_failing == FailingCall::kWait && g_error == ETIMEDOUT;
}

void note_wait(char what) {
    note(g_wait_fd, what);
}

} // namespace tbx::test::hooks

namespace tbx::test {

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
