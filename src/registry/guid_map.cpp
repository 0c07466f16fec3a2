// Reading the GUID map file: loading it, forming "section:key" lookups in
// 4096-byte buffers, and deciding which sections carry a GUID.
#include "guid_map.h"

#include "guid_text.h"
#include "util/malloc_ptr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tbx::registry {
Dictionary load_guid_map() noexcept {
    Dictionary map(quor_iniparser_load(kGuidMapPath));
    if (map == nullptr) {
        std::fprintf(stderr, "Couldn't open or parse config file %s!\n", kGuidMapPath);
    }
    return map;
}

std::optional<const char *> section_value(const dictionary &map, const char *section,
                                          const char *key) noexcept {
    // snprintf terminates the text: the buffer needs no clearing.
    MallocPtr<char> full_key(static_cast<char *>(std::malloc(kSectionKeySize)));
    if (full_key == nullptr) {
        return std::nullopt;
    }
    // A key that does not fit names nothing (callers check lengths first).
    const int length = std::snprintf(full_key.get(), kSectionKeySize, "%s:%s", section, key);
    if (length < 0 || static_cast<std::size_t>(length) >= kSectionKeySize) {
        return nullptr;
    }
    return quor_iniparser_getstring(&map, full_key.get(), nullptr);
}

std::optional<const char *> entry_point_name(const dictionary &map, const char *section,
                                             const char *key) noexcept {
    if (std::strlen(section) + std::strlen(key) + 2 >= kSectionKeySize) {
        return nullptr;
    }
    const std::optional<const char *> name = section_value(map, section, key);
    if (!name) {
        std::fprintf(stderr, "Couldn't allocate memory for entry point name!\n");
    }
    return name;
}

std::optional<EntryPointNames> entry_point_names(const dictionary &map,
                                                 const char *section) noexcept {
    EntryPointNames names;
    const std::pair<const char *, const char **> fields[] = {
        {"INIT", &names.init},
        {"CLEAN", &names.clean},
        {"REFRESH", &names.refresh},
        {"CMD", &names.cmd},
    };
    for (const auto &[key, field] : fields) {
        const std::optional<const char *> name = entry_point_name(map, section, key);
        if (!name) {
            return std::nullopt;
        }
        *field = *name;
    }
    return names;
}

int32_t count_sections(const dictionary &map) noexcept {
    const int32_t sections = quor_iniparser_getnsec(&map);
    if (sections < 0) {
        std::fprintf(stderr, "No libraries found in config file!\n");
    }
    return sections;
}

int section_carries(const dictionary &map, const char *section, const GUID &guid,
                    EmptySectionName empty_names) noexcept {
    if (section == nullptr || std::strcmp(section, "Variables") == 0 ||
        std::strlen(section) + 6 >= kSectionKeySize ||
        (empty_names == EmptySectionName::kPassOver && section[0] == '\0')) {
        return 0;
    }
    const std::optional<const char *> text = section_value(map, section, "GUID");
    if (!text) {
        std::fprintf(stderr, "Couldn't allocate memory for library name!\n");
        return -1;
    }
    if (*text == nullptr) {
        std::fprintf(stderr, "No GUID in section %s!\n", section);
        return 0;
    }
    const GUID carried = parse_guid_text(*text);
    return std::memcmp(&carried, &guid, sizeof guid) == 0 ? 1 : 0;
}

} // namespace tbx::registry
