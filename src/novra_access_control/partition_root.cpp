// Allocating the paths a grant returns: exactly the bytes written, so
// nothing needs clearing first.
#include "partition_root.h"

#include <cstdlib>
#include <cstring>

namespace tbx::access_control {

namespace {

constexpr char kRootPrefix[] = "/mmc1/";

} // namespace

char *new_partition_root(const char *label) noexcept {
    const std::size_t length = std::strlen(label);
    // sizeof counts the prefix's terminator, so this is room for the whole result: for "abc", 7 +
    // 3 = 10 bytes, filled below as 6 and then 4.
    auto *root = static_cast<char *>(std::malloc(sizeof kRootPrefix + length));
    if (root == nullptr) {
        return nullptr;
    }
    std::memcpy(root, kRootPrefix, sizeof kRootPrefix - 1);
    // The extra byte is the label's own terminator, which ends the path.
    std::memcpy(root + sizeof kRootPrefix - 1, label, length + 1);
    return root;
}

char *copy_of_mount_point(const AccessControlEntry &entry) noexcept {
    // The bound keeps the read inside the array even if the entry holds no terminator; the copy
    // gets its own below.
    const std::size_t length = strnlen(entry.mountPoint, sizeof entry.mountPoint - 1);
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, entry.mountPoint, length);
    copy[length] = '\0';
    return copy;
}

} // namespace tbx::access_control
