// This program's own pthread_create, which the library's calls reach before
// the C library's (or a sanitizer's). It forwards to the next definition,
// running the routine inside a wrapper that tells when it has returned.
#include "thread_creation_probe.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>

namespace {

using CreateFunction = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

std::atomic<bool> g_fail_next{false};
std::atomic<std::size_t> g_stack_size{0};
std::atomic<int> g_detach_state{-1};

// Guards both counters below. They are totals since the process began and are not reset between
// tests.
std::mutex g_mutex;
std::condition_variable g_finished_changed;
std::size_t g_created = 0;
std::size_t g_finished = 0;

// Packs the routine and its argument into the single pointer a thread receives. It lives on the
// heap because pthread_create may return before the new thread reads it; run_probed frees it, or
// pthread_create does when no thread was made.
struct Launch {
    void *(*routine)(void *);
    void *argument;
};

void *run_probed(void *launch_pointer) {
    const Launch launch = *static_cast<Launch *>(launch_pointer);
    delete static_cast<Launch *>(launch_pointer);
    // The count rises only after the routine has returned, but the thread itself may still be
    // running its last steps, so reaching a count does not replace a join.
    void *result = launch.routine(launch.argument);
    {
        std::lock_guard lock(g_mutex);
        ++g_finished;
    }
    g_finished_changed.notify_all();
    return result;
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*routine)(void *), void *argument) {
    std::size_t stack_size = 0;
    int detach_state = -1;
    if (attributes != nullptr) {
        pthread_attr_getstacksize(attributes, &stack_size);
        pthread_attr_getdetachstate(attributes, &detach_state);
    }
    // Recorded before the armed failure is looked at, so a refused creation also leaves its
    // attributes to be read.
    g_stack_size = stack_size;
    g_detach_state = detach_state;
    // The exchange reads and clears the flag in one step, so one arming fails one creation even
    // when several threads create at once.
    if (g_fail_next.exchange(false)) {
        return EAGAIN;
    }
    // RTLD_NEXT skips this definition; an ordinary look-up could find it again and recurse.
    static const auto next = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    auto *launch = new Launch{routine, argument};
    const int created = next(thread, attributes, run_probed, launch);
    if (created != 0) {
        delete launch;
        return created;
    }
    // Counted after the thread exists, so a short routine may be counted as finished before it is
    // counted as created.
    std::lock_guard lock(g_mutex);
    ++g_created;
    return 0;
}

namespace tbx::test {

void fail_next_thread_creation() {
    g_fail_next = true;
}
std::size_t last_thread_stack_size() {
    return g_stack_size;
}
int last_thread_detach_state() {
    return g_detach_state;
}

std::size_t threads_created() {
    std::lock_guard lock(g_mutex);
    return g_created;
}

std::size_t threads_finished() {
    std::lock_guard lock(g_mutex);
    return g_finished;
}

bool wait_for_threads_finished(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(g_mutex);
    // The predicate is checked before waiting, so a count already reached returns true at once.
    return g_finished_changed.wait_for(lock, deadline, [&] { return g_finished >= count; });
}

} // namespace tbx::test
