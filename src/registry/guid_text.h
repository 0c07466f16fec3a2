// The one text form of a GUID: "{0x%08x, 0x%04x, 0x%04x, 0x%02x, ...}",
// eleven hexadecimal numbers between braces.
#pragma once

#include "tamblirox.h"

#include <cstddef>

namespace tbx::registry {

inline constexpr std::size_t kGuidTextSize = 80; // buffer size; the text is 76 characters

// Reads the text form; anything that is not read to its closing brace gives
// the all-zero GUID. Never reads past the terminator.
GUID parse_guid_text(const char *text) noexcept;

// Writes the 76-character text form and its terminator into out.
void format_guid_text(const GUID &guid, char (&out)[kGuidTextSize]) noexcept;

} // namespace tbx::registry
