// The one way the library writes to the platform debug log. Every message
// carries the "%s.%d.%s: " prefix filled with the source file's base name,
// the line and the name of the step that logs, so no call site spells it.
#pragma once

#include "quordlog.h"

namespace tbx::log {

inline constexpr int kModule = 31;
inline constexpr int kError = 4; // every message but the informational ones
inline constexpr int kInfo = 1;

// The part of a compile-time path after its last slash.
consteval const char *base_name(const char *path) {
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            base = p + 1;
        }
    }
    return base;
}

} // namespace tbx::log

// TBX_LOG(level, "exportedName", "text %s\n", args...) logs
// "<file>.<line>.exportedName: text ...". The function name is the public
// name of the step, never an internal C++ name.
#define TBX_LOG(level, function, format, ...)                                                      \
    ((void)quorprintf((level), ::tbx::log::kModule, "%s.%d.%s: " format,                           \
                      []() consteval { return ::tbx::log::base_name(__FILE__); }(), __LINE__,      \
                      (function)__VA_OPT__(, ) __VA_ARGS__))
