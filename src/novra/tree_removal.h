// Removing directory trees, whole or by a name prefix, relative to the
// descriptor of the directory that holds them and without ever following a
// symbolic link: a link met on the way is removed itself. A removal stays
// on the file system it starts on: a mount point met below is left with
// all it holds, and the removal fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace tbx::novra {

// Which mounted file system a directory lies on: its device and, where the
// kernel tells it, its mount (a bind mount of the same device differs).
struct MountIdentity {
    dev_t device = 0;
    uint64_t mount = 0;
    bool has_mount = false;

    // The identity of what fd is open on; false when it cannot be had.
    bool read(int fd) noexcept;
    [[nodiscard]] bool same_as(const MountIdentity &other) const noexcept;
};

// What one removal walks: the entries whose names begin with filter (null:
// all) and whose paths (path_length of remove_entry, a slash and the name)
// are no longer than longest_path, on the file system of top only; without
// a top, on that of the first directory it opens.
struct RemovalScope {
    const char *filter = nullptr;
    size_t longest_path = 0;
    MountIdentity top;
    bool has_top = false;
};

// Removes name (relative to the directory open at parent_fd): a link or
// anything that is not a directory is unlinked; a directory is emptied of
// the entries whose names begin with the filter and, without a filter,
// emptied and removed. open_name is name as opened: the same but for its
// trailing slashes, so that O_NOFOLLOW still sees a link named "link/" (and,
// as unlink refuses the slash, such a link stays). path_length is the
// length of the path that name stands for, for the scope's limit. A directory on another file
// system than the scope's top is left (EBUSY). 0, or -1 or the failing step's result, with errno
// set.
int32_t remove_entry(int parent_fd, const char *open_name, const char *name, size_t path_length,
                     const RemovalScope &scope) noexcept;
// Removes what the scope's filter matches below the directory open at fd,
// which it takes over, leaving the directory itself.
int32_t remove_entries(int fd, size_t path_length, const RemovalScope &scope) noexcept;

// The exported helpers' starts, on a path of the caller's: see remove_force
// and remove_force_with_filter. They stay on the file system of the path.
int32_t remove_tree(const char *path) noexcept;
int32_t remove_matching(const char *path, const char *filter) noexcept;

} // namespace tbx::novra
