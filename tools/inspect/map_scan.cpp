// The lines come from the library's own line scanner, so they are cut,
// joined, numbered and classified exactly as the reader does it; this file
// only keeps what the checks need of them.
#include "map_scan.h"

#include "iniparser/lines/line_reader.h"
#include "iniparser/lines/line_scanner.h"

#include <cstdio>

namespace tbx::inspect {
namespace {

using iniparser::lines::LineScanner;
using iniparser::lines::ScannedLine;

// Runs through the scanner's results once and keeps headers, key lines and refused lines as
// records that the line lookups search later. A Collector carries the current section from a
// header to the lines after it, and scan_map_file drives it, calling finish only when the end of
// the file is reached. A line that is too long or holds a NUL byte becomes the last record and
// ends the scan early. Collecting and lookups both build keys with reader_key, so both sides are
// cut at the same length.
constexpr std::size_t kFullKeySize = 1025;

MapLine::Kind refusal_kind(LineScanner::Result result) {
    return result == LineScanner::Result::kNulByte ? MapLine::Kind::kNulByte
                                                   : MapLine::Kind::kTooLong;
}

class Collector {
  public:
    explicit Collector(MapScan &scan) : scan_(scan) {}

    void add(const ScannedLine &line);
    // Marks the last trailing_errors lines, the syntax errors after the
    // last stored line: they make the reader refuse the file.
    void finish(int trailing_errors);

  private:
    MapScan &scan_;
    std::string section_;
    // Tells lines before the first header from lines under a header with an empty name; section_
    // is empty in both cases.
    bool in_section_ = false;
};

void Collector::add(const ScannedLine &line) {
    switch (line.kind) {
    case ScannedLine::Kind::kSection:
        section_.assign(line.name, line.name_length);
        in_section_ = true;
        scan_.lines.push_back(
            {MapLine::Kind::kSection, line.first_number, section_, true, {}, {}, {}});
        break;
    case ScannedLine::Kind::kKey: {
        std::string key(line.text, line.key_length);
        // Before the first header the section is empty, so a key "A" is stored as ":A".
        std::string full_key = reader_key(section_, key);
        scan_.lines.push_back({MapLine::Kind::kKey,
                               line.first_number,
                               section_,
                               in_section_,
                               std::move(key),
                               std::move(full_key),
                               {}});
        break;
    }
    case ScannedLine::Kind::kSyntaxError:
        scan_.lines.push_back({MapLine::Kind::kSyntaxError,
                               line.first_number,
                               section_,
                               in_section_,
                               {},
                               {},
                               line.line});
        break;
    }
}

void Collector::finish(int trailing_errors) {
    // Comments and blank lines have no records, so the trailing errors are exactly the last
    // records. With a count of 2 the last two are marked; with 0 nothing changes. This must run
    // after the last add.
    for (auto line = scan_.lines.rbegin(); line != scan_.lines.rend() && trailing_errors > 0;
         ++line, --trailing_errors) {
        line->ends_load = true;
        scan_.refused = true;
    }
}

} // namespace

std::string reader_key(std::string_view section, std::string_view key) {
    char full_key[kFullKeySize];
    // The precisions are needed because a string_view need not end in a NUL. At most 1024
    // characters are kept, so longer keys that agree up to there become one key, here as in the
    // lookups.
    std::snprintf(full_key, sizeof full_key, "%.*s:%.*s", static_cast<int>(section.size()),
                  section.data(), static_cast<int>(key.size()), key.data());
    return full_key;
}

int MapScan::section_line(std::string_view section) const {
    const auto found = section_lines_.find(section);
    return found == section_lines_.end() ? 0 : found->second;
}

int MapScan::key_line(std::string_view full_key) const {
    const auto found = key_lines_.find(full_key);
    return found == key_lines_.end() ? 0 : found->second;
}

const std::vector<std::size_t> &MapScan::section_keys(std::string_view section) const {
    static const std::vector<std::size_t> kNone;
    const auto found = section_keys_.find(section);
    return found == section_keys_.end() ? kNone : found->second;
}

void MapScan::index() {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const MapLine &line = lines[i];
        if (line.kind == MapLine::Kind::kSection) {
            section_lines_.try_emplace(line.section, line.number);
        } else if (line.kind == MapLine::Kind::kKey) {
            key_lines_.insert_or_assign(line.full_key, line.number);
            if (line.in_section) {
                section_keys_[line.section].push_back(i);
            }
        }
    }
}

MapScan scan_map_text(std::string_view text) {
    iniparser::lines::LineReader reader(text);
    LineScanner scanner(reader);
    MapScan scan;
    Collector collector(scan);
    ScannedLine line;
    for (;;) {
        const LineScanner::Result result = scanner.next(line);
        switch (result) {
        case LineScanner::Result::kLine:
            collector.add(line);
            continue;
        case LineScanner::Result::kReadError: // a text in memory is always read whole
        case LineScanner::Result::kEnd:
            break;
        case LineScanner::Result::kTooLong:
        case LineScanner::Result::kNulByte:
            scan.lines.push_back(
                {refusal_kind(result), scanner.line_number(), {}, false, {}, {}, {}});
            scan.refused = true;
            scan.index();
            return scan;
        }
        break;
    }
    collector.finish(scanner.trailing_syntax_errors());
    scan.index();
    return scan;
}

} // namespace tbx::inspect
