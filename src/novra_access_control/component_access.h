// Grant and release of read-only and read-write access to partitions, and
// the listing of the grants in force: the logic behind GetCompAccess,
// ReleaseCompAccess and GetMountedPartitions.
#pragma once

#include "tamblirox.h"

#include <cstdint>

namespace tbx::access_control {

char *grant_access(const char *partitionLabel, const char *mountPoint,
                   uint32_t accessType) noexcept;
int32_t release_access(const char *partitionLabel, const char *mountPoint) noexcept;
int32_t list_grants(AccessControlEntry **entries, uint32_t *count) noexcept;

} // namespace tbx::access_control
