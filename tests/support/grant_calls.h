// The access calls as a test makes them: the grants in force through
// GetMountedPartitions, and a grant asked for through GetCompAccess.
#pragma once

#include "tamblirox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tbx::test {

inline constexpr uint32_t kRO = 0; // read-only access
inline constexpr uint32_t kRW = 1; // read-write access

struct Grant {
    std::string label;
    std::string mountPoint;
    uint32_t accessType;
    uint32_t refCount;
    bool operator==(const Grant &) const = default;
};

// The grants in force, through GetMountedPartitions (which also attaches).
std::vector<Grant> mounted();

// Entries as "label/type/count ...", "" when there are none.
std::string entries_text(const AccessControlEntry *entries, uint32_t count);
// The grants in force as entries_text shows them; "listing failed" when
// GetMountedPartitions fails.
std::string listed();

// GetCompAccess's path, freed; true when granted.
bool granted(const char *label, uint32_t accessType);

} // namespace tbx::test
