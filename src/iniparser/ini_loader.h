// Loading an INI file into a dictionary: sections become entries without a
// value, key lines entries "section:key" with their value.
#pragma once

#include "tamblirox.h"

namespace tbx::config {

// The dictionary of the file at path, or null after a message on the
// standard error stream when the file cannot be read, holds a line that is
// too long, ends with syntax errors or memory runs out.
dictionary *load_ini(const char *path) noexcept;

} // namespace tbx::config
