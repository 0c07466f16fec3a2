// Sending a passthrough command to every library of a GUID, in map file
// order, with no registry lock held while a CMD entry point runs.
#include "command_dispatch.h"

#include "guid_map.h"
#include "library_table.h"
#include "registry_state.h"

#include <cstdio>

namespace tbx::registry {

uint32_t dispatch_command(const GUID &guid, const CommandWords &words) noexcept {
    if (!registry_initialised()) {
        return EFI_DEVICE_ERROR;
    }
    const Dictionary map = load_guid_map();
    if (map == nullptr) {
        return EFI_DEVICE_ERROR;
    }
    uint32_t status = EFI_NOT_FOUND;
    bool load_failed = false;
    const SectionSearch search =
        for_each_section_of(*map, guid, EmptySectionName::kSearch, [&](const char *section) {
            LibraryRecord *library = nullptr;
            if (load_library(section, entry_point_names(*map, section), &library) != 0) {
                std::fprintf(stderr, "Couldn't open shared lib %s\n", section);
                load_failed = true;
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
    switch (search) {
    case SectionSearch::kNoSections:
        return EFI_NOT_FOUND;
    case SectionSearch::kOutOfMemory:
        return EFI_OUT_OF_RESOURCES;
    case SectionSearch::kFinished:
        break;
    }
    return load_failed ? EFI_DEVICE_ERROR : status;
}

} // namespace tbx::registry
