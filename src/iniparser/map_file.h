// The GUID map file "/etc/uefi_guid_map", read by every lookup that misses
// the database, every refresh, every passthrough command and every
// configuration variable. Each read gives what loading the file at that
// moment gives, with the same messages, parsed from the bytes read then;
// the last load is reused only while the file holds exactly the bytes it
// was loaded from.
#pragma once

#include "tamblirox.h"

#include <memory>

namespace tbx::iniparser {

inline constexpr const char *kGuidMapPath = "/etc/uefi_guid_map";

// The map file's dictionary as the reader loads it now, or null after the
// reader's own messages and "Couldn't open or parse config file %s!\n". A
// load is shared, read-only, by every caller that holds it, possibly
// several threads at once; the same load comes back while it is reused.
std::shared_ptr<const dictionary> load_map_file() noexcept;

} // namespace tbx::iniparser
