// Section queries over the slot arrays.
#include "sections.h"

#include <cstring>

namespace tbx::iniparser {

bool is_section_key(const char *key) noexcept {
    return std::strchr(key, ':') == nullptr;
}

int32_t count_sections(const dictionary &d) noexcept {
    int32_t sections = 0;
    for_each_section(d, [&](const char *) {
        ++sections;
        return true;
    });
    return sections;
}

// Counts index down once per section, so index 1 skips the first section and stops at the second;
// a negative index never reaches 0 and gives null.
const char *section_name(const dictionary &d, int32_t index) noexcept {
    const char *name = nullptr;
    for_each_section(d, [&](const char *section) {
        if (index-- == 0) {
            name = section;
            return false;
        }
        return true;
    });
    return name;
}

bool key_in_section(const char *key, const char *name, std::size_t name_length) noexcept {
    // The colon must follow at once: "boot" with length 4 matches "boot:x" but not "bootx:y".
    return std::strncmp(key, name, name_length) == 0 && key[name_length] == ':';
}

} // namespace tbx::iniparser
