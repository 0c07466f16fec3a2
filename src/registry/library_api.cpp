// The exported loaded-library table. Before initLinuxEfiLib (and after
// tear-down) its lock does not exist, so both calls fail at once.
#include "library_table.h"
#include "registry_state.h"

#include "tamblirox.h"

extern "C" int32_t loadLibrary(const char *path, const char *initName, const char *cleanName,
                               const char *refreshName, const char *cmdName, LibraryRecord **out) {
    if (!tbx::registry::registry_initialised()) {
        return -1;
    }
    return tbx::registry::load_library(path, {initName, cleanName, refreshName, cmdName}, out);
}

extern "C" uint32_t unloadLibrary(const char *path, LibraryRecord *record) {
    if (path == nullptr && record == nullptr) {
        return 255;
    }
    if (!tbx::registry::registry_initialised()) {
        return 0;
    }
    return tbx::registry::unload_library(path, record);
}
