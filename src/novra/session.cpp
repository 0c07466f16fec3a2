// The storage session's state (exported, guarded by handleSessionLock), its
// opening and closing, and the keep-alive thread. The thread's pause between
// resets is a timed wait that the closing end wakes at once. A child made by
// fork starts without a session: its parent's session and keep-alive thread
// are the parent's alone. Forking never waits for the session: a storage
// service call may take any time while it holds the session's locks, so the
// child makes its own fresh locks instead of waiting for the parent's.
#include "session.h"

#include "os/clocks.h"
#include "os/fork_handlers.h"
#include "os/process.h"
#include "os/semaphore_guard.h"
#include "qwil_client.h"
#include "registry/registry_state.h"
#include "tamblirox.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>

int32_t sessionUseCount;
uint16_t handle;
pthread_t renewThread;
uint8_t terminateThread;
uint8_t thread_start;

namespace tbx::novra {
namespace {

constexpr std::chrono::seconds kKeepAlivePeriod{5};
constexpr size_t kKeepAliveStackSize = 16384;
// The service's meaning of these request words is its own; the session
// always asks with the same ones.
constexpr uint16_t kBeginWord1 = 10;
constexpr uint8_t kSessionByte0 = 1;

// Which of the session's locks the calling thread holds. A storage service
// call that forks goes on in the child in this thread: the child's fresh
// locks start as this thread holds them.
thread_local bool t_holds_lifecycle = false;
thread_local bool t_holds_session_lock = false;

// Start and end calls run one at a time, an end's join included, so no
// start ever slips between the two locked halves of a closing end (it would
// open a session that the end then closes under it). Neither runs across the
// registry's tear-down. A plain pthread mutex, so that a child made by fork
// can make its own afresh.
pthread_mutex_t g_lifecycle_mutex = PTHREAD_MUTEX_INITIALIZER;

// g_lifecycle_mutex as a lockable that marks its holder.
struct Lifecycle {
    void lock() noexcept {
        pthread_mutex_lock(&g_lifecycle_mutex);
        t_holds_lifecycle = true;
    }
    void unlock() noexcept {
        t_holds_lifecycle = false;
        pthread_mutex_unlock(&g_lifecycle_mutex);
    }
};
Lifecycle g_lifecycle;

// Holds handleSessionLock for a scope, marking its holder.
class SessionLock : public os::MarkedSemaphoreGuard {
  public:
    SessionLock() noexcept : os::MarkedSemaphoreGuard(&handleSessionLock, t_holds_session_lock) {}
};

// The keep-alive thread's pause: it waits here until its period is over or
// the closing end posts it. Made afresh for each thread, so that no post
// meant for an ended thread shortens the next one's first pause.
sem_t g_wake;

// terminateThread is written under handleSessionLock but also read by the
// thread outside it, so every access in the library is atomic.
std::atomic_ref<uint8_t> terminate_flag() noexcept {
    return std::atomic_ref(terminateThread);
}

void *keep_alive_main(void *) {
    run_keep_alive();
    return nullptr;
}

// Starts the keep-alive thread; a thread that cannot be created leaves the
// session open without keep-alive and thread_start at 0.
void start_keep_alive() noexcept {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return;
    }
    (void)pthread_attr_setstacksize(&attributes, kKeepAliveStackSize);
    (void)os::init_semaphore(&g_wake, 0);
    if (pthread_create(&renewThread, &attributes, keep_alive_main, nullptr) == 0) {
        thread_start = 1;
    }
    pthread_attr_destroy(&attributes);
}

// Waits out one period, or less when the closing end posts g_wake.
void pause_keep_alive() noexcept {
    const timespec deadline = os::deadline_after(kKeepAlivePeriod);
    (void)os::wait_semaphore(&g_wake, &deadline);
}

QWIL_SessionRequest session_request(uint16_t session) noexcept {
    return {session, 0, kSessionByte0, 0};
}

// The child of a fork has no keep-alive thread and no session of its own,
// and fresh locks: the parent's may be held by threads that the child does
// not have, for as long as a storage service call takes.
void after_fork_in_child() noexcept {
    sessionUseCount = 0;
    handle = 0;
    renewThread = pthread_t{};
    terminate_flag().store(0);
    thread_start = 0;
    pthread_mutex_init(&g_lifecycle_mutex, nullptr);
    if (t_holds_lifecycle) {
        pthread_mutex_lock(&g_lifecycle_mutex);
    }
    if (registry::registry_initialised()) {
        (void)os::init_semaphore(&handleSessionLock, t_holds_session_lock ? 0 : 1);
    }
}

constexpr os::ForkHandlers kForkHandlers{nullptr, nullptr, after_fork_in_child};

// Once a process uses sessions, its children made by fork start without:
// the handlers are installed once, by its first start or end.
void handle_forks() noexcept {
    static const bool installed = os::handle_forks(os::ForkParty::kSession, kForkHandlers);
    (void)installed;
}

// Runs a start or an end: refused before initLinuxEfiLib (whose semaphore
// it would wait on), one at a time otherwise.
template <typename Body> uint32_t session_call(Body body) noexcept {
    handle_forks();
    std::lock_guard lifecycle(g_lifecycle);
    if (!registry::registry_initialised()) {
        return kSessionRefused;
    }
    return body();
}

// A start: joins the open session or opens one, under handleSessionLock.
uint32_t open_or_join(uint16_t *handle_out) noexcept {
    SessionLock lock;
    if (!lock.held()) {
        return kSessionRefused;
    }
    // The query's own result does not count: a failed query leaves state 0.
    QWIL_AccessStateRequest state_request{};
    QWIL_AccessStateResponse state{};
    (void)QWIL_GetNovraAccessState(&state_request, &state);
    if (state.accessState != 0) {
        return kStorageNotAccessible;
    }
    if (sessionUseCount < 0) {
        sessionUseCount = 0;
    }
    if (sessionUseCount >= 1) {
        ++sessionUseCount;
        return kSessionInUse;
    }
    QWIL_BeginSessionRequest begin{0, kBeginWord1, 0, kSessionByte0, 0};
    QWIL_BeginSessionResponse opened{};
    if ((QWIL_BeginSession(&begin, &opened) & 0xFF) != 0) {
        return kSessionRefused;
    }
    ++sessionUseCount;
    handle = opened.handle;
    if (handle_out != nullptr) {
        *handle_out = handle;
    }
    start_keep_alive();
    return kSessionInUse;
}

// The second half of closing the session, once terminateThread is set:
// stops the keep-alive thread (with handleSessionLock free, so the thread
// can see the request) and ends the session with the service.
uint32_t stop_and_end() noexcept {
    if (thread_start == 1) {
        (void)os::post_semaphore(&g_wake);
        pthread_join(renewThread, nullptr);
        (void)os::destroy_semaphore(&g_wake);
    }
    SessionLock lock;
    if (!lock.held()) {
        return kSessionRefused;
    }
    terminate_flag().store(0);
    thread_start = 0;
    const uint16_t closing = handle;
    handle = 0;
    QWIL_SessionRequest request = session_request(closing);
    QWIL_EndSessionResponse response{};
    return static_cast<uint32_t>(QWIL_EndSession(&request, &response));
}

// An end: leaves the session, or as its last user closes it.
uint32_t leave_or_close() noexcept {
    {
        SessionLock lock;
        if (!lock.held()) {
            return kSessionRefused;
        }
        if (sessionUseCount >= 1) {
            if (--sessionUseCount != 0) {
                return 0;
            }
        } else {
            sessionUseCount = 0; // no user: close all the same
        }
        terminate_flag().store(1);
    }
    return stop_and_end();
}

} // namespace

uint32_t start_session(uint16_t *handle_out) noexcept {
    return session_call([handle_out] { return open_or_join(handle_out); });
}

uint32_t end_session() noexcept {
    return session_call(leave_or_close);
}

// An open session is ended first, whatever its use count (the keep-alive
// thread joined, the service's end request sent, its answer not looked at),
// and the locks go while no start or end can run.
void end_session_for_teardown(void (*destroy_locks)() noexcept) noexcept {
    std::lock_guard lifecycle(g_lifecycle);
    if (registry::registry_initialised()) {
        SessionLock lock;
        // Open: some user holds it, or its keep-alive thread has been started.
        if (lock.held() && (sessionUseCount >= 1 || thread_start == 1)) {
            sessionUseCount = 0;
            terminate_flag().store(1);
            lock.release();
            (void)stop_and_end();
        }
    }
    destroy_locks();
}

void run_keep_alive() noexcept {
    // A copy of the keep-alive thread in a child made by fork during its
    // call keeps no session alive.
    const pid_t process = os::getpid();
    while (terminate_flag().load() == 0 && os::getpid() == process) {
        pause_keep_alive();
        SessionLock lock;
        if (!lock.held() || terminate_flag().load() != 0) {
            return;
        }
        QWIL_SessionRequest request = session_request(handle);
        QWIL_ResetWatchDogResponse response{};
        const int32_t result = QWIL_ResetWatchDog(&request, &response);
        lock.release();
        if ((result & 0xFF) != 0) {
            return;
        }
    }
}

} // namespace tbx::novra
