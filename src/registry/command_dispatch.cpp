// Sending a passthrough command to every library of a GUID, in map file
// order, with no registry lock held while a CMD entry point runs.
#include "command_dispatch.h"

#include "guid_map.h"
#include "guid_map_file.h"
#include "library_table.h"
#include "registry_state.h"

#include <cstdio>
#include <optional>

namespace tbx::registry {

uint32_t dispatch_command(const GUID &guid, const CommandWords &words) noexcept {
    if (!registry_initialised()) {
        return EFI_DEVICE_ERROR;
    }
    const std::shared_ptr<const GuidMap> map = load_guid_map();
    if (map == nullptr) {
        return EFI_DEVICE_ERROR;
    }
    uint32_t status = EFI_NOT_FOUND;
    // Set when a section ends the walk at once: its result replaces any
    // command's status.
    std::optional<uint32_t> stopped;
    const SectionSearch search =
        map->for_each_section_of(guid, EmptySectionName::kSearch, [&](const char *section) {
            const std::optional<EntryPointNames> names = entry_point_names(map->entries(), section);
            if (!names) {
                stopped = EFI_OUT_OF_RESOURCES;
                return false;
            }
            // Held until the command returns, whatever other threads unload.
            LibraryPin library;
            if (load_library(section, *names, library) != 0) {
                std::fprintf(stderr, "Couldn't open shared lib %s\n", section);
                stopped = EFI_DEVICE_ERROR;
                return false;
            }
            if (library->cmd == nullptr) {
                status = EFI_UNSUPPORTED;
                std::fprintf(stderr, "lib %s doesn't implement passthru command!\n", section);
            } else {
                status = static_cast<uint32_t>(
                    library->cmd(words.arg1, words.arg2, words.arg3, words.arg4, words.arg5));
            }
            return true;
        });
    if (search == SectionSearch::kOutOfMemory) {
        return EFI_OUT_OF_RESOURCES;
    }
    return stopped.value_or(status);
}

} // namespace tbx::registry
