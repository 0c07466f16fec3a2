// Removing directory trees, whole or by a name prefix, without ever
// following a symbolic link: a link met on the way is removed itself.
#pragma once

#include <cstdint>

namespace tbx::novra {

// Removes path and, when it is a directory, everything below it: 0, or -1
// or the failing step's result. See remove_force.
int32_t remove_tree(const char *path) noexcept;
// Removes below the directory path every entry whose name begins with
// filter, descending into matching directories but removing none: 0, or -1
// or the failing step's result. See remove_force_with_filter.
int32_t remove_matching(const char *path, const char *filter) noexcept;

} // namespace tbx::novra
