// The library's start-up and tear-down. A tear-down ends what depends on
// the registry's locks first (the storage session, under handleSessionLock)
// and then the registry itself.
#include "novra/root_directories.h"
#include "novra/session.h"
#include "novra_access_control/file_locks.h"
#include "registry/registry_state.h"
#include "util/cancellation_block.h"

#include "tamblirox.h"

extern "C" void initLinuxEfiLib(void) {
    const tbx::util::CancellationBlock no_cancel;
    tbx::registry::start_registry();
}

extern "C" int32_t cleanupLinuxEfiLib(void) {
    const tbx::util::CancellationBlock no_cancel;
    const int32_t refused = tbx::registry::prepare_registry_teardown();
    if (refused != 0) {
        return refused;
    }
    tbx::novra::end_session_for_teardown(tbx::registry::destroy_registry_locks);
    tbx::novra::forget_root_directories();
    tbx::access_control::forget_kept_lock_files();
    return 0;
}

extern "C" void cleanup_all_libs(void) {
    const tbx::util::CancellationBlock no_cancel;
    tbx::registry::clean_every_library();
}
