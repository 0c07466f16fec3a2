// Printing a dictionary. An entry without a value prints as an empty value
// in the INI form, so what is written reads back as a file.
#include "ini_dump.h"

#include "dictionary/dictionary_slots.h"
#include "sections.h"

#include <cstring>

namespace tbx::iniparser {
namespace {

// Passing a null pointer to printf's %s is undefined, so both forms of write_ini send each value
// through here before formatting it.
const char *value_or_empty(const char *value) {
    return value == nullptr ? "" : value;
}

} // namespace

void write_entries(const dictionary &d, std::FILE *out) noexcept {
    dict::for_each_entry(d, [&](int32_t slot) {
        if (d.values[slot] == nullptr) {
            std::fprintf(out, "[%s]=UNDEF\n", d.keys[slot]);
        } else {
            std::fprintf(out, "[%s]=[%s]\n", d.keys[slot], d.values[slot]);
        }
        return true;
    });
}

void write_ini(const dictionary &d, std::FILE *out) noexcept {
    if (count_sections(d) < 1) {
        dict::for_each_entry(d, [&](int32_t slot) {
            std::fprintf(out, "%s = %s\n", d.keys[slot], value_or_empty(d.values[slot]));
            return true;
        });
        return;
    }
    dict::for_each_entry(d, [&](int32_t section_slot) {
        const char *name = d.keys[section_slot];
        if (!is_section_key(name)) {
            return true;
        }
        std::fprintf(out, "\n[%s]\n", name);
        const std::size_t name_length = std::strlen(name);
        dict::for_each_entry(d, [&](int32_t slot) {
            const char *key = d.keys[slot];
            if (key_in_section(key, name, name_length)) {
                std::fprintf(out, "%-30s = %s\n", key + name_length + 1,
                             value_or_empty(d.values[slot]));
            }
            return true;
        });
        return true;
    });
    std::fputc('\n', out);
}

} // namespace tbx::iniparser
