// The subdirectories of one directory as a list of DirListNodes.
#pragma once

#include "tamblirox.h"

#include <cstdint>
#include <dirent.h>

namespace tbx::novra {

// Puts a node for each entry of directory that reports itself a directory
// ("." and ".." included) at the front of the list at *list_out, so the
// list runs against the reading order, and closes directory. 0 (also when
// a long name or a failed name buffer cut it short), EFI_OUT_OF_RESOURCES
// when a node cannot be allocated (the nodes made so far stay at
// *list_out).
uint32_t list_subdirectories(DIR *directory, DirListNode **list_out) noexcept;

} // namespace tbx::novra
