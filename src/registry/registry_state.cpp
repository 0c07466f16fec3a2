// The registry's exported state objects, and the flag that says whether the
// registry's semaphores exist. All of them are zero when the library loads.
#include "registry_state.h"

#include "tamblirox.h"

#include <atomic>

uint8_t inited;
ProtocolInstanceRecord *handleDatabase;
sem_t handleDatabaseLock;
LibraryRecord *libDatabase;
sem_t libDatabaseLock;
sem_t handleSessionLock;

namespace tbx::registry {
namespace {

// Set after the semaphores are created and cleared before they are
// destroyed, so a thread that sees it set may wait on them.
std::atomic<bool> g_initialised{false};
std::atomic<LockTeardownGuard> g_teardown_guard{nullptr};

} // namespace

bool registry_initialised() noexcept {
    return g_initialised.load(std::memory_order_acquire);
}

void create_registry_locks() noexcept {
    sem_init(&handleDatabaseLock, 0, 1);
    sem_init(&libDatabaseLock, 0, 1);
    sem_init(&handleSessionLock, 0, 1);
    inited = 1;
    g_initialised.store(true, std::memory_order_release);
}

void destroy_registry_locks() noexcept {
    g_initialised.store(false, std::memory_order_release);
    sem_destroy(&libDatabaseLock);
    sem_destroy(&handleDatabaseLock);
    sem_destroy(&handleSessionLock);
    inited = 0;
}

void guard_lock_teardown(LockTeardownGuard guard) noexcept {
    g_teardown_guard.store(guard, std::memory_order_release);
}

void tear_down_registry_locks() noexcept {
    if (const LockTeardownGuard guard = g_teardown_guard.load(std::memory_order_acquire)) {
        guard(destroy_registry_locks);
    } else {
        destroy_registry_locks();
    }
}

} // namespace tbx::registry
