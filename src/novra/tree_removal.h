// Removing directory trees, whole or by a name prefix, relative to the
// descriptor of the directory that holds them and without ever following a
// symbolic link: a link met on the way is removed itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tbx::novra {

// Removes name (relative to the directory open at parent_fd): a link or
// anything that is not a directory is unlinked; a directory is emptied of
// the entries whose names begin with filter and, without a filter (null),
// emptied and removed. open_name is name as opened: the same but for its
// trailing slashes, so that O_NOFOLLOW still sees a link named "link/" (and,
// as unlink refuses the slash, such a link stays). path_length is the
// length of the path that name stands for, for the limit of 4096 bytes per
// entry path. 0, or -1 or the failing step's result, with errno set.
int32_t remove_entry(int parent_fd, const char *open_name, const char *name, size_t path_length,
                     const char *filter) noexcept;
// Removes what filter matches (null: everything) below the directory open
// at fd, which it takes over, leaving the directory itself.
int32_t remove_entries(int fd, size_t path_length, const char *filter) noexcept;

// The exported helpers' starts, on a path of the caller's: see remove_force
// and remove_force_with_filter.
int32_t remove_tree(const char *path) noexcept;
int32_t remove_matching(const char *path, const char *filter) noexcept;

} // namespace tbx::novra
