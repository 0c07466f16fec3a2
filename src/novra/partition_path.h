// Paths inside a partition: the wide relative path a caller gives, checked
// for ".." components and joined to the partition's root as "%s/%ls".
#pragma once

#include "util/malloc_ptr.h"

#include <cwchar>

namespace tbx::novra {

// Whether the relative path, as narrow text, has a whole ".." component
// ("..", "../x", "a/../.."). A path that does not convert has none; joining
// it fails instead.
bool has_parent_component(const wchar_t *path) noexcept;

enum class PathStatus { kFormed, kNoMemory, kUnformable };

struct FullPath {
    PathStatus status;
    MallocPtr<char> text; // set when formed
};

// root, a slash and the relative path in the process's multibyte encoding.
FullPath join_partition_path(const char *root, const wchar_t *relative) noexcept;
// A copy of the root itself; an empty root cannot be formed.
FullPath copy_root_path(const char *root) noexcept;
// The wide text in the process's multibyte encoding ("%ls").
FullPath narrow_text(const wchar_t *text) noexcept;

} // namespace tbx::novra
