// What kind of file a mode names, in words for a report.
#pragma once

#include <sys/types.h>

namespace tbx::inspect {

// "a regular file", "a FIFO", "a directory", "a symbolic link", "a socket",
// "a device".
const char *file_kind(mode_t mode);

} // namespace tbx::inspect
