// The content of a loaded GUID map file: which library section implements
// a GUID, and the settings and entry point names of a section.
#pragma once

#include "library_table.h"

#include "tamblirox.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace tbx::registry {

// Size of the buffers in which "section:key" texts are formed.
inline constexpr std::size_t kSectionKeySize = 4096;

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
    kOutOfMemory, // a key buffer could not be allocated (message written)
};

enum class EmptySectionName { kPassOver, kSearch };

// A loaded map file: the reader's dictionary, and its library sections in
// file order with the GUID each carries, read from it once for all the
// searches that use this load.
class GuidMap {
  public:
    // The map of a dictionary that the reader loaded, which it shares; null
    // when memory runs out.
    static std::shared_ptr<const GuidMap> of(std::shared_ptr<const dictionary> entries) noexcept;

    [[nodiscard]] const dictionary &entries() const noexcept { return *entries_; }

    // Calls visit(section name) for each library section whose "GUID"
    // equals guid, in file order, until visit returns false. "Variables"
    // and names too long for a key are passed over; a section without
    // "GUID" is reported each time the search passes it.
    template <typename Visit>
    SectionSearch for_each_section_of(const GUID &guid, EmptySectionName empty_names,
                                      Visit &&visit) const;

  private:
    struct Section {
        const char *name;
        std::optional<GUID> guid; // nullopt: no "GUID" key
    };
    explicit GuidMap(std::shared_ptr<const dictionary> entries) noexcept
        : entries_(std::move(entries)) {}
    // Throws std::bad_alloc.
    void read_sections();
    // Whether a search with empty_names looks at section for guid; writes
    // "No GUID in section %s!\n" for a section without one.
    static bool matches(const Section &section, const GUID &guid,
                        EmptySectionName empty_names) noexcept;
    static void report_out_of_memory() noexcept;

    std::shared_ptr<const dictionary> entries_;
    std::vector<Section> sections_;
    // Memory ran out reading the section after the last of sections_: a
    // search that gets there fails, as it would reading that section then.
    bool cut_short_ = false;
};

template <typename Visit>
SectionSearch GuidMap::for_each_section_of(const GUID &guid, EmptySectionName empty_names,
                                           Visit &&visit) const {
    for (const Section &section : sections_) {
        if (matches(section, guid, empty_names) && !visit(section.name)) {
            return SectionSearch::kFinished;
        }
    }
    if (cut_short_) {
        report_out_of_memory();
        return SectionSearch::kOutOfMemory;
    }
    return SectionSearch::kFinished;
}

} // namespace tbx::registry
