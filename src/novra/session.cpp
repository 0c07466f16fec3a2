// The storage session's state (exported, guarded by handleSessionLock), its
// opening and closing, and the keep-alive thread. The thread's pause between
// resets is a timed wait that the closing end wakes at once.
#include "session.h"

#include "novra/qwil_client.h"
#include "registry/registry_state.h"
#include "tamblirox.h"
#include "util/semaphore_guard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

int32_t sessionUseCount;
uint16_t handle;
pthread_t renewThread;
uint8_t terminateThread;
uint8_t thread_start;

namespace tbx::novra {
namespace {

constexpr auto kKeepAlivePeriod = std::chrono::seconds(5);
constexpr size_t kKeepAliveStackSize = 16384;
// The service's meaning of these request words is its own; the session
// always asks with the same ones.
constexpr uint16_t kBeginWord1 = 10;
constexpr uint8_t kSessionByte0 = 1;

// Start and end calls run one at a time, an end's join included, so no
// start ever slips between the two locked halves of a closing end (it would
// open a session that the end then closes under it).
std::mutex g_lifecycle;

// The keep-alive thread's pause: it waits here until its period is over or
// the closing end sets terminateThread and wakes it.
std::mutex g_pause_mutex;
std::condition_variable g_pause;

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
    if (pthread_create(&renewThread, &attributes, keep_alive_main, nullptr) == 0) {
        thread_start = 1;
    }
    pthread_attr_destroy(&attributes);
}

void wake_keep_alive() noexcept {
    { std::lock_guard pause(g_pause_mutex); }
    g_pause.notify_all();
}

QWIL_SessionRequest session_request(uint16_t session) noexcept {
    return {session, 0, kSessionByte0, 0};
}

// Runs a start or an end: refused before initLinuxEfiLib (whose semaphore
// it would wait on), one at a time otherwise.
template <typename Body> uint32_t session_call(Body body) noexcept {
    if (!registry::registry_initialised()) {
        return kSessionRefused;
    }
    std::lock_guard lifecycle(g_lifecycle);
    return body();
}

// A start: joins the open session or opens one, under handleSessionLock.
uint32_t open_or_join(uint16_t *handle_out) noexcept {
    SemaphoreGuard lock(&handleSessionLock);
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

// An end: leaves the session, or as its last user stops the keep-alive
// thread (outside handleSessionLock, so the thread can see the request) and
// closes the session.
uint32_t leave_or_close() noexcept {
    {
        SemaphoreGuard lock(&handleSessionLock);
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
    wake_keep_alive();
    if (thread_start == 1) {
        pthread_join(renewThread, nullptr);
    }
    SemaphoreGuard lock(&handleSessionLock);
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

} // namespace

uint32_t start_session(uint16_t *handle_out) noexcept {
    return session_call([handle_out] { return open_or_join(handle_out); });
}

uint32_t end_session() noexcept {
    return session_call(leave_or_close);
}

void run_keep_alive() noexcept {
    while (terminate_flag().load() == 0) {
        {
            std::unique_lock pause(g_pause_mutex);
            g_pause.wait_until(pause, std::chrono::steady_clock::now() + kKeepAlivePeriod,
                               [] { return terminate_flag().load() != 0; });
        }
        SemaphoreGuard lock(&handleSessionLock);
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
