// A GUID's two written forms: as uuidgen prints it (and RFC 4122 writes
// it), "6c0a7e5b-2f1d-4c3e-9a41-5d2b7c1083e4", and as the GUID map file
// writes it, "{0x6c0a7e5b, 0x2f1d, 0x4c3e, 0x9a, 0x41, ...}". The fields
// are the UEFI ones in order: Data1, Data2, Data3, then the eight bytes of
// Data4 (two in the fourth group, six in the fifth).
#pragma once

#include "tamblirox.h"

#include <optional>
#include <string>
#include <string_view>

namespace tbx::inspect {

// The GUID of "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hexadecimal digits in
// either case, optionally in braces), or nothing.
std::optional<GUID> parse_uuid_form(std::string_view text);
// The lower-case uuidgen form.
std::string uuid_form(const GUID &guid);
// The map file's form, as the library writes it.
std::string map_form(const GUID &guid);

} // namespace tbx::inspect
