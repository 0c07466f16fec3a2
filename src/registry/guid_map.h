// The GUID map file "/etc/uefi_guid_map": which library section implements
// a GUID, and the settings and entry point names of a section. The file is
// read afresh by every caller and nothing of it is kept.
#pragma once

#include "iniparser/sections.h"
#include "library_table.h"

#include "tamblirox.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace tbx::registry {

inline constexpr const char *kGuidMapPath = "/etc/uefi_guid_map";
// Size of the buffers in which "section:key" texts are formed.
inline constexpr std::size_t kSectionKeySize = 4096;

struct DictionaryDeleter {
    void operator()(dictionary *map) const noexcept { quor_iniparser_freedict(map); }
};
using Dictionary = std::unique_ptr<dictionary, DictionaryDeleter>;

// The loaded map file, or null after "Couldn't open or parse config file
// %s!\n" (the reader writes its own message first).
Dictionary load_guid_map() noexcept;

// The value stored under "section:key" (possibly null), or nullopt when the
// key buffer cannot be allocated. The caller has checked that the key fits.
std::optional<const char *> section_value(const dictionary &map, const char *section,
                                          const char *key) noexcept;

// The value under "section:key", or null when there is none or the key does
// not fit; nullopt (with a message) when its buffer cannot be allocated.
std::optional<const char *> entry_point_name(const dictionary &map, const char *section,
                                             const char *key) noexcept;

// The section's INIT, CLEAN, REFRESH and CMD names, read in that order, or
// nullopt when one of them could not be read for lack of memory: loading
// with such a name missing would fix the record without that entry point.
std::optional<EntryPointNames> entry_point_names(const dictionary &map,
                                                 const char *section) noexcept;

enum class SectionSearch {
    kFinished,    // every section was looked at, or the visitor stopped
    kNoSections,  // the reader could not count the sections (message written)
    kOutOfMemory, // a key buffer could not be allocated (message written)
};

enum class EmptySectionName { kPassOver, kSearch };

// Calls visit(section name) for each library section whose "GUID" equals
// guid, in file order, until visit returns false. "Variables" and names too
// long for a key are passed over; a section without "GUID" is reported.
template <typename Visit>
SectionSearch for_each_section_of(const dictionary &map, const GUID &guid,
                                  EmptySectionName empty_names, Visit &&visit);

// --- implementation of the template ---

// 1 when the section carries guid, 0 when it does not (or is passed over),
// -1 when its key buffer cannot be allocated.
int section_carries(const dictionary &map, const char *section, const GUID &guid,
                    EmptySectionName empty_names) noexcept;
// The number of sections, or -1 after "No libraries found in config file!\n".
int32_t count_sections(const dictionary &map) noexcept;

template <typename Visit>
SectionSearch for_each_section_of(const dictionary &map, const GUID &guid,
                                  EmptySectionName empty_names, Visit &&visit) {
    const int32_t sections = count_sections(map);
    if (sections < 0) {
        return SectionSearch::kNoSections;
    }
    // The sections in the order of their numbers, in one walk.
    SectionSearch search = SectionSearch::kFinished;
    config::for_each_section(map, [&](const char *name) {
        const int carries = section_carries(map, name, guid, empty_names);
        if (carries < 0) {
            search = SectionSearch::kOutOfMemory;
            return false;
        }
        return carries == 0 || visit(name);
    });
    return search;
}

} // namespace tbx::registry
