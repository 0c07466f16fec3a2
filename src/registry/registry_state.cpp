// The registry's exported state objects, the flag that says whether the
// registry's semaphores exist (all of them zero when the library loads), and
// the registry's start-up and tear-down.
#include "registry_state.h"

#include "instance_database.h"
#include "library_table.h"
#include "os/semaphores.h"
#include "registry_fork.h"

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

} // namespace

bool registry_initialised() noexcept {
    return g_initialised.load(std::memory_order_acquire);
}

void start_registry() noexcept {
    if (registry_initialised()) {
        return;
    }
    install_fork_handlers();
    (void)os::init_semaphore(&handleDatabaseLock, 1);
    (void)os::init_semaphore(&libDatabaseLock, 1);
    (void)os::init_semaphore(&handleSessionLock, 1);
    inited = 1;
    g_initialised.store(true, std::memory_order_release);
}

void destroy_registry_locks() noexcept {
    g_initialised.store(false, std::memory_order_release);
    (void)os::destroy_semaphore(&libDatabaseLock);
    (void)os::destroy_semaphore(&handleDatabaseLock);
    (void)os::destroy_semaphore(&handleSessionLock);
    inited = 0;
}

int32_t prepare_registry_teardown() noexcept {
    if (!registry_initialised()) {
        return -2;
    }
    // A database that cannot be looked at is not known to be empty.
    if (InstanceDatabase::check_empty() != DatabaseOutcome::kEmpty) {
        return -1;
    }
    clean_every_library();
    return 0;
}

} // namespace tbx::registry
