// Opening a path beneath a directory descriptor so that neither the path
// nor any symbolic link met on the way leads outside that directory.
#pragma once

#include <sys/types.h>

namespace tbx::novra {

// Opens relative (no leading slash needed; "" is the directory itself)
// beneath the directory open at root_fd with open(2)'s flags and mode,
// following a link only while it stays beneath: an absolute link, or one
// that climbs above root_fd, is refused with EXDEV. The kernel resolves it
// (openat2 with RESOLVE_BENEATH) where it can, otherwise the same rules are
// walked component by component; never unconfined. A descriptor, or -1
// with errno set.
int open_beneath(int root_fd, const char *relative, int flags, mode_t mode) noexcept;

} // namespace tbx::novra
