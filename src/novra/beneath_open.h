// Opening a path beneath a directory descriptor so that neither the path
// nor any symbolic link met on the way leads outside that directory.
#pragma once

#include <climits>
#include <cstddef>
#include <sys/types.h>

namespace tbx::novra {

// The longest relative path, leading slashes aside, that is resolved: the
// kernel's own limit for openat2, which the walk keeps too.
inline constexpr size_t kLongestBeneathPath = PATH_MAX - 1;

// Opens relative (leading slashes name the root; "" is the directory
// itself) beneath the directory open at root_fd with open(2)'s flags and
// mode, following a link only while it stays beneath: a link climbing above
// root_fd is refused with EXDEV, and so is an absolute link, except one
// whose text begins with root_path (the root's absolute path, or null)
// followed by "/", which is followed from root_fd. A path longer than
// kLongestBeneathPath gives ENAMETOOLONG. The kernel resolves it (openat2
// with RESOLVE_BENEATH) where it can; where openat2 answers ENOSYS or is
// refused by a filter (EPERM), refuses an absolute link or keeps answering
// EAGAIN (renames racing it), the same rules are walked component by
// component; never unconfined. A descriptor, or -1
// with errno set.
int open_beneath(int root_fd, const char *root_path, const char *relative, int flags,
                 mode_t mode) noexcept;

} // namespace tbx::novra
