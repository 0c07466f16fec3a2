// The registry's fork handlers. The locks are taken in the registry's own
// order (libDatabaseLock, handleDatabaseLock, the gates, the pins) and given
// back in the reverse one.
#include "registry_fork.h"

#include "instance_database.h"
#include "library_table.h"
#include "load_gate.h"
#include "util/debug_log.h"

#include <pthread.h>

#include <mutex>

namespace tbx::registry {
namespace {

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
    const int gates = LoadGate::resume_in_child();
    InstanceDatabase::resume_after_fork();
    const int runs = resume_table_in_child();
    if (gates > 0 || runs > 0) {
        TBX_LOG(log::kError, "fork",
                "dropped %d protocol loads and %d entry points that other threads ran\n", gates,
                runs);
    }
}

} // namespace

void install_fork_handlers() noexcept {
    static std::once_flag installed;
    std::call_once(installed, [] { pthread_atfork(prepare, resume_in_parent, resume_in_child); });
}

} // namespace tbx::registry
