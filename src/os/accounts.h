// The system's user and group databases, by the system-call table.
#pragma once

#include "os/calls.h"

#include <cstddef>

namespace tbx::os {

// Each wrapper calls whatever entry g_calls holds at that moment, so a replaced entry takes effect
// at once. Failure comes back as the return value, not in errno, and the strings in record point
// into buffer, which must outlive them.
inline int getgrnam_r(const char *name, group *record, char *buffer, std::size_t size,
                      group **found) noexcept {
    return g_calls.getgrnam_r(name, record, buffer, size, found);
}
inline int getgrgid_r(gid_t id, group *record, char *buffer, std::size_t size,
                      group **found) noexcept {
    return g_calls.getgrgid_r(id, record, buffer, size, found);
}
inline int getpwuid_r(uid_t id, passwd *record, char *buffer, std::size_t size,
                      passwd **found) noexcept {
    return g_calls.getpwuid_r(id, record, buffer, size, found);
}

} // namespace tbx::os
