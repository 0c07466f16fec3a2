// The paths a grant hands to its caller, in memory from malloc that the
// caller frees: the root "/mmc1/<label>" of a new grant, and the copy of an
// existing entry's mount point.
#pragma once

#include "tamblirox.h"

namespace tbx::access_control {

// "/mmc1/" and label as passed; null when memory is short.
char *new_partition_root(const char *label) noexcept;

// The entry's mount point, at most 63 characters; null when memory is
// short.
char *copy_of_mount_point(const AccessControlEntry &entry) noexcept;

} // namespace tbx::access_control
