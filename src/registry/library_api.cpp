// The exported loaded-library table. Before initLinuxEfiLib (and after
// tear-down) its lock does not exist, so both calls fail at once.
#include "library_table.h"
#include "registry_state.h"
#include "util/cancellation_block.h"

#include "tamblirox.h"

extern "C" int32_t loadLibrary(const char *path, const char *initName, const char *cleanName,
                               const char *refreshName, const char *cmdName, LibraryRecord **out) {
    const tbx::util::CancellationBlock no_cancel;
    if (!tbx::registry::registry_initialised() || out == nullptr) {
        return -1;
    }
    // No use is held for the caller: its record stays valid until the
    // library is unloaded, as the table has always promised.
    tbx::registry::LibraryPin use;
    if (tbx::registry::load_library(path, {initName, cleanName, refreshName, cmdName}, use) != 0) {
        return -1;
    }
    *out = use.get();
    return 0;
}

extern "C" uint32_t unloadLibrary(const char *path, LibraryRecord *record) {
    const tbx::util::CancellationBlock no_cancel;
    if (path == nullptr && record == nullptr) {
        return 255;
    }
    if (!tbx::registry::registry_initialised()) {
        return 0;
    }
    return tbx::registry::unload_library(path, record);
}
