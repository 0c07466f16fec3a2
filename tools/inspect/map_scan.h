// A line scan of a GUID map file with the library's own INI line scanner
// (line length, continuations, comments, headers, key lines), to give line
// numbers to what the reader loads and to the lines it refuses. The reader
// itself stays the judge of the content.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::inspect {

struct MapLine {
    enum class Kind {
        kSection,     // a section header
        kKey,         // a key line
        kSyntaxError, // neither: the reader skips it and counts an error
        kTooLong,     // longer than the reader's buffer: the reader stops at it
        kNulByte,     // holds a NUL byte before its newline: the reader stops at it
    };
    Kind kind;
    int number;             // the physical line it starts on (from 1)
    std::string section;    // header: its name; key line: the current section's
    bool in_section;        // key line: whether a header came before it
    std::string key;        // key line: the key
    std::string full_key;   // key line: the reader's "section:key"
    std::string text;       // syntax error: the line as the reader shows it
    bool ends_load = false; // syntax error after the last stored line
};

struct MapScan {
    // Headers, key lines and refused lines in file order; comments and
    // blank lines are not kept.
    std::vector<MapLine> lines;
    // Whether the reader refuses the whole file (a line too long or holding
    // a NUL byte, or syntax errors after the last stored line).
    bool refused = false;

    // The line of the first header of section, or 0.
    [[nodiscard]] int section_line(std::string_view section) const;
    // The last line that sets full_key (the one whose value counts), or 0.
    [[nodiscard]] int key_line(std::string_view full_key) const;
    // Where in lines the key lines after a header of section are, in file
    // order.
    [[nodiscard]] const std::vector<std::size_t> &section_keys(std::string_view section) const;

    // Indexes the lines by section and key, once they are all scanned.
    void index();

  private:
    std::map<std::string, int, std::less<>> section_lines_;
    std::map<std::string, int, std::less<>> key_lines_;
    std::map<std::string, std::vector<std::size_t>, std::less<>> section_keys_;
};

// The reader's key "section:key", cut as its 1025-byte buffer cuts it.
std::string reader_key(std::string_view section, std::string_view key);

// Scans the text of a map file, as the reader reads the file holding it.
MapScan scan_map_text(std::string_view text);

} // namespace tbx::inspect
