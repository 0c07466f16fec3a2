// The GUID map file "/etc/uefi_guid_map", read by every lookup that misses
// the database, every refresh, every passthrough command and every
// configuration variable. Each read gives what loading the file at that
// moment gives, with the same messages; the last load is reused only while
// the file holds exactly the bytes it was loaded from.
#pragma once

#include "tamblirox.h"

#include <memory>

namespace tbx::registry {

inline constexpr const char *kGuidMapPath = "/etc/uefi_guid_map";

class GuidMap;

// The map file as the INI reader loads it now, or null after the reader's
// own messages and "Couldn't open or parse config file %s!\n". A map is
// read by every caller that holds it, possibly several threads at once.
std::shared_ptr<const GuidMap> load_guid_map() noexcept;

} // namespace tbx::registry
