// Resolving a path beneath a directory descriptor one component at a time,
// for kernels without openat2, by the rules the kernel's RESOLVE_BENEATH
// applies, and for the absolute links into the root that it refuses.
#pragma once

#include <sys/types.h>

namespace tbx::novra {

// As open_beneath, whose length limit the caller has checked: every
// component is opened with O_NOFOLLOW relative to the directory before it,
// and a link's text is walked in the link's place (at most 40 links). The
// walk holds the descriptor of the directory it is in and notes the names
// that led there from root_fd: a ".." in a link's text drops the last name
// and reopens what the names lead to from root_fd, never above it (EXDEV),
// so a path of any depth needs no more than two descriptors.
int walk_beneath(int root_fd, const char *root_path, const char *relative, int flags,
                 mode_t mode) noexcept;

} // namespace tbx::novra
