// Text of GUID map files for the benchmarks: library sections with their
// GUID and entry point names, as the registry reads them.
#pragma once

#include "tamblirox.h"

#include <string>
#include <utility>
#include <vector>

namespace tbx::bench {

struct MapSection {
    std::string library_path;
    GUID guid;
    // Entry point keys ("INIT", "CLEAN", ...) and the symbol names they give.
    std::vector<std::pair<std::string, std::string>> entry_points;
};

// count sections of libraries that are never loaded, each with a GUID of
// its own (none equal to a GUID the benchmarks look up) and all four entry
// point names.
std::vector<MapSection> unused_library_sections(int count);

// The map file holding the sections in order, after a comment line.
std::string guid_map_text(const std::vector<MapSection> &sections);

} // namespace tbx::bench
