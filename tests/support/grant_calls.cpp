// The access calls of grant_calls.h.
#include "grant_calls.h"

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

std::string entries_text(const AccessControlEntry *entries, uint32_t count) {
    std::string shown;
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0) {
            shown += ' ';
        }
        shown.append(entries[i].partitionLabel, strnlen(entries[i].partitionLabel, 8))
            .append("/")
            .append(std::to_string(entries[i].accessType))
            .append("/")
            .append(std::to_string(entries[i].refCount));
    }
    return shown;
}

std::string listed() {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    if (GetMountedPartitions(&entries, &count) != 0) {
        return "listing failed";
    }
    std::string shown = entries_text(entries, count);
    std::free(entries);
    return shown;
}

bool granted(const char *label, uint32_t accessType) {
    char *root = GetCompAccess(label, nullptr, accessType);
    std::free(root);
    return root != nullptr;
}

} // namespace tbx::test
