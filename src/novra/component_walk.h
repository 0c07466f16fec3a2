// Resolving a path beneath a directory descriptor one component at a time,
// for kernels without openat2, by the rules the kernel's RESOLVE_BENEATH
// applies.
#pragma once

#include <sys/types.h>

namespace tbx::novra {

// As open_beneath: every component is opened with O_NOFOLLOW relative to
// the directory before it, and each directory entered stays open while the
// walk is below it, so a ".." in a link's text returns to it and never
// above root_fd. A link's text is walked in the link's place (at most 40
// links); an absolute link, or one climbing above root_fd, gives EXDEV.
int walk_beneath(int root_fd, const char *relative, int flags, mode_t mode) noexcept;

} // namespace tbx::novra
