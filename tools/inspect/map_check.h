// Checking a GUID map file as the registry reads it: what the reader
// refuses, and for each library section its GUID, its library and the entry
// points it names; the "Variables" section's entries are listed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tbx::inspect {

struct MapFinding {
    int line;                           // 0 when the finding concerns the whole file
    std::optional<std::string> section; // none: before any header, or the whole file
    std::string kind;                   // a short stable name such as "no-guid"
    std::string message;
};

struct MapVariable {
    int line;
    std::string name;
    std::string value;
};

struct MapReport {
    std::string path;
    bool readable = false;
    std::string error;   // why the file cannot be read
    bool loaded = false; // whether the reader accepts the file
    int library_sections = 0;
    std::vector<MapFinding> problems; // in line order
    std::vector<MapVariable> variables;

    // 0 sound, 1 problems, 2 the file cannot be read.
    [[nodiscard]] int exit_status() const;
};

MapReport check_map_file(const std::string &path);

} // namespace tbx::inspect
