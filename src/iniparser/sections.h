// Sections of a loaded dictionary: the entries whose key holds no colon,
// counted and numbered from 0 in slot order.
#pragma once

#include "dictionary/dictionary_slots.h"
#include "tamblirox.h"

#include <cstddef>
#include <cstdint>

namespace tbx::iniparser {

[[nodiscard]] bool is_section_key(const char *key) noexcept;
int32_t count_sections(const dictionary &d) noexcept;
// Calls visit(name) for each section in order while it returns true: one
// walk where asking section_name for each number walks again each time.
template <typename Visit> void for_each_section(const dictionary &d, Visit &&visit) {
    dict::for_each_entry(d, [&](int32_t slot) {
        return !is_section_key(d.keys[slot]) || visit(static_cast<const char *>(d.keys[slot]));
    });
}
// The name of section number index, or null when there are fewer.
const char *section_name(const dictionary &d, int32_t index) noexcept;
// Whether key is "name:..." for the section name of name_length characters.
[[nodiscard]] bool key_in_section(const char *key, const char *name,
                                  std::size_t name_length) noexcept;

} // namespace tbx::iniparser
