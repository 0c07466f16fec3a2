// The exported start-up and tear-down of the registry; a tear-down also
// ends the storage session that needs the registry's lock (through the
// guard the session set, registry_state.h).
#include "instance_database.h"
#include "library_table.h"
#include "registry_state.h"

#include "tamblirox.h"

extern "C" void initLinuxEfiLib(void) {
    if (tbx::registry::registry_initialised()) {
        return;
    }
    tbx::registry::create_registry_locks();
}

extern "C" int32_t cleanupLinuxEfiLib(void) {
    using tbx::registry::DatabaseOutcome;
    if (!tbx::registry::registry_initialised()) {
        return -2;
    }
    // A database that cannot be looked at is not known to be empty.
    if (tbx::registry::InstanceDatabase::check_empty() != DatabaseOutcome::kEmpty) {
        return -1;
    }
    tbx::registry::clean_every_library();
    tbx::registry::tear_down_registry_locks();
    return 0;
}

extern "C" void cleanup_all_libs(void) {
    tbx::registry::clean_every_library();
}
