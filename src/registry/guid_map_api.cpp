// The exported entry point name lookup of a loaded GUID map.
#include "guid_map.h"
#include "util/cancellation_block.h"

#include "tamblirox.h"

extern "C" const char *getEntryPointName(dictionary *map, const char *section, const char *key) {
    const tbx::util::CancellationBlock no_cancel;
    if (map == nullptr || section == nullptr || key == nullptr) {
        return nullptr;
    }
    // Out of memory, the name is null as for a missing key (after a message).
    return tbx::registry::entry_point_name(*map, section, key).value_or(nullptr);
}
