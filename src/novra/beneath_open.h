// Opening a file of a partition as a stream so that no symbolic link inside
// the partition leads the open outside its root.
#pragma once

#include <cstdio>

namespace tbx::novra {

// Opens full_path (root, a slash and the relative part) with fopen's mode.
// Where the kernel has openat2, the relative part is resolved beneath root
// (RESOLVE_BENEATH); elsewhere full_path is opened as fopen would. Null,
// with errno set, when the file cannot be opened.
FILE *open_beneath(const char *root, const char *full_path, const char *mode) noexcept;

} // namespace tbx::novra
