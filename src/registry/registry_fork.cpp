// The registry's fork handlers. The locks are taken in the registry's own
// order (libDatabaseLock, handleDatabaseLock, the gates, the pins) and given
// back in the reverse one.
#include "registry_fork.h"

#include "instance_database.h"
#include "library_table.h"
#include "load_gate.h"
#include "os/fork_handlers.h"
#include "util/debug_log.h"

#include <atomic>

namespace tbx::registry {
namespace {

// What the child dropped, logged by its first lookup: the child's handler
// itself calls nothing that another thread of the parent may have held.
std::atomic<int> g_dropped_gates{0};
std::atomic<int> g_dropped_runs{0};

void prepare() noexcept {
    prepare_table_for_fork();
    InstanceDatabase::prepare_for_fork();
    LoadGate::prepare_for_fork();
    prepare_pins_for_fork();
}

void resume_in_parent() noexcept {
    LoadGate::resume_in_parent();
    InstanceDatabase::resume_after_fork();
    resume_table_in_parent();
}

void resume_in_child() noexcept {
    g_dropped_gates.store(LoadGate::resume_in_child(), std::memory_order_relaxed);
    InstanceDatabase::resume_after_fork();
    g_dropped_runs.store(resume_table_in_child(), std::memory_order_relaxed);
}

constexpr os::ForkHandlers kHandlers{prepare, resume_in_parent, resume_in_child};

} // namespace

void install_fork_handlers() noexcept {
    (void)os::handle_forks(os::ForkParty::kRegistry, kHandlers);
}

void report_fork_drops() noexcept {
    if (g_dropped_gates.load(std::memory_order_relaxed) == 0 &&
        g_dropped_runs.load(std::memory_order_relaxed) == 0) {
        return;
    }
    const int gates = g_dropped_gates.exchange(0);
    const int runs = g_dropped_runs.exchange(0);
    if (gates > 0 || runs > 0) {
        TBX_LOG(log::kError, "fork",
                "dropped %d protocol loads and %d entry points that other threads ran\n", gates,
                runs);
    }
}

} // namespace tbx::registry
