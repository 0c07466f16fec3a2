// The GUID map file as the registry reads it: the reader's load of
// "/etc/uefi_guid_map" with its library sections, read once for every search
// that uses that load.
#pragma once

#include <memory>

namespace tbx::registry {

class GuidMap;

// The map file as the INI reader loads it now, or null after the reader's
// own messages and "Couldn't open or parse config file %s!\n". A map is
// read by every caller that holds it, possibly several threads at once.
std::shared_ptr<const GuidMap> load_guid_map() noexcept;

} // namespace tbx::registry
