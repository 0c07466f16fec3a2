// The two printed forms of a dictionary: one line per entry, and an INI
// file grouped by section.
#pragma once

#include "tamblirox.h"

#include <cstdio>

namespace tbx::iniparser {

// "[key]=[value]" (or "[key]=UNDEF") per entry in slot order.
void write_entries(const dictionary &d, std::FILE *out) noexcept;
// Each section as "[name]" followed by its keys; "key = value" per entry
// when there is no section.
void write_ini(const dictionary &d, std::FILE *out) noexcept;

} // namespace tbx::iniparser
