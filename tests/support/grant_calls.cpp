// The access calls of grant_calls.h.
#include "grant_calls.h"

#include "tamblirox.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace tbx::test {

std::vector<Grant> mounted() {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(GetMountedPartitions(&entries, &count), 0);
    std::vector<Grant> grants;
    for (uint32_t i = 0; i < count; ++i) {
        const AccessControlEntry &e = entries[i];
        grants.push_back({std::string(e.partitionLabel, strnlen(e.partitionLabel, 8)),
                          std::string(e.mountPoint, strnlen(e.mountPoint, 64)), e.accessType,
                          e.refCount});
    }
    std::free(entries);
    return grants;
}

bool granted(const char *label, uint32_t accessType) {
    char *root = GetCompAccess(label, nullptr, accessType);
    std::free(root);
    return root != nullptr;
}

} // namespace tbx::test
