// Reading a loaded GUID map file: "section:key" lookups formed in 4096-byte
// buffers, and the GUIDs its library sections carry, read once per load.
#include "guid_map.h"

#include "guid_text.h"
#include "iniparser/sections.h"
#include "util/malloc_ptr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace tbx::registry {

std::optional<const char *> section_value(const dictionary &map, const char *section,
                                          const char *key) noexcept {
    // snprintf terminates the text: the buffer needs no clearing.
    util::MallocPtr<char> full_key(static_cast<char *>(std::malloc(kSectionKeySize)));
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
    // The 2 stands for the colon and the terminator: section and key may total at most 4093
    // characters.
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
        // A missing key is a present but null name and the loop goes on; only nullopt gives up the
        // whole set.
        if (!name) {
            return std::nullopt;
        }
        *field = *name;
    }
    return names;
}

std::shared_ptr<const GuidMap> GuidMap::of(std::shared_ptr<const dictionary> entries) noexcept {
    std::shared_ptr<GuidMap> map;
    try {
        // If allocating the shared_ptr's control block throws, reset deletes the new map itself.
        map.reset(new GuidMap(std::move(entries)));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    try {
        map->read_sections();
    } catch (const std::bad_alloc &) {
        // The map is still handed out: a search visits the sections already read, then reports the
        // lack of memory.
        map->cut_short_ = true;
    }
    return map;
}

void GuidMap::read_sections() {
    sections_.reserve(static_cast<std::size_t>(iniparser::count_sections(*entries_)));
    iniparser::for_each_section(*entries_, [&](const char *name) {
        // "Variables" and names too long for "name:GUID" take part in no search.
        if (std::strcmp(name, "Variables") == 0 || std::strlen(name) + 6 >= kSectionKeySize) {
            return true;
        }
        const std::optional<const char *> text = section_value(*entries_, name, "GUID");
        if (!text) {
            cut_short_ = true;
            return false;
        }
        std::optional<GUID> carried;
        if (*text != nullptr) {
            carried = parse_guid_text(*text);
        }
        sections_.push_back({name, carried}); // cannot throw: room is reserved
        return true;
    });
}

bool GuidMap::matches(const Section &section, const GUID &guid,
                      EmptySectionName empty_names) noexcept {
    // Tested before the GUID, so an empty name that is passed over is not reported as lacking one.
    if (empty_names == EmptySectionName::kPassOver && section.name[0] == '\0') {
        return false;
    }
    if (!section.guid) {
        std::fprintf(stderr, "No GUID in section %s!\n", section.name);
        return false;
    }
    return std::memcmp(&*section.guid, &guid, sizeof guid) == 0;
}

void GuidMap::report_out_of_memory() noexcept {
    std::fprintf(stderr, "Couldn't allocate memory for library name!\n");
}

} // namespace tbx::registry
