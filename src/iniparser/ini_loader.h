// Loading an INI file into a dictionary: sections become entries without a
// value, key lines entries "section:key" with their value.
#pragma once

#include "tamblirox.h"

#include <string_view>

namespace tbx::iniparser {

// What a load wrote on the standard error stream besides its result.
struct LoadNotes {
    int syntax_errors = 0; // lines reported as syntax errors
};

// The dictionary of the file at path, or null after a message on the
// standard error stream when the file cannot be read, holds a line that is
// too long, ends with syntax errors or memory runs out. A successful load
// writes messages only for syntax errors that a later stored line forgave;
// notes, when given, counts them.
dictionary *load_ini(const char *path, LoadNotes *notes = nullptr) noexcept;

// The dictionary of text, loaded as the file at path that holds exactly
// those bytes would be, with the same messages.
dictionary *load_ini_text(const char *path, std::string_view text,
                          LoadNotes *notes = nullptr) noexcept;

} // namespace tbx::iniparser
