// The scan reads exactly as the reader does: at most 1023 characters per
// line with its newline and continuations, a NUL byte ending a line's text,
// white space trimmed by isspace, a trailing backslash (not alone) joining
// the next line. A line whose trimmed text has "=" after its first
// character always fills the reader's last key form ("key =" with nothing
// after it), so it is a key line whatever the value; any other line that is
// not a comment, blank or header is a syntax error.
#include "map_scan.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tbx::inspect {
namespace {

constexpr std::size_t kLineLimit = 1023; // characters per line, newline and continuations included
constexpr std::size_t kFullKeySize = 1025;

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

class Scanner {
  public:
    explicit Scanner(std::FILE *file) : file_(file) {}

    // False with error set when reading fails.
    bool run(MapScan &scan, int &error);

  private:
    enum class Read { kText, kEnd, kError };
    Read read_line(std::size_t offset);
    void classify(std::string_view line, int number, MapScan &scan);

    std::FILE *file_;
    char line_[kLineLimit + 2] = {};
    bool at_end_ = false;
    std::string section_;
    bool in_section_ = false;
};

Scanner::Read Scanner::read_line(std::size_t offset) {
    std::size_t length = offset;
    while (!at_end_ && length < kLineLimit) {
        const int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_) != 0) {
                return Read::kError;
            }
            at_end_ = true;
            break;
        }
        line_[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    line_[length] = '\0';
    return length == offset && at_end_ ? Read::kEnd : Read::kText;
}

bool Scanner::run(MapScan &scan, int &error) {
    std::size_t offset = 0;
    int number = 0;
    int first_number = 0;
    std::size_t last_stored = 0; // lines stored before the latest syntax errors
    for (;;) {
        const Read read = read_line(offset);
        if (read == Read::kError) {
            error = errno != 0 ? errno : EIO;
            return false;
        }
        if (read == Read::kEnd) {
            break;
        }
        ++number;
        if (offset == 0) {
            first_number = number;
        }
        std::size_t length = std::strlen(line_);
        if ((length == 0 || line_[length - 1] != '\n') && !at_end_) {
            scan.lines.push_back({MapLine::Kind::kTooLong, number, {}, false, {}, {}, {}});
            scan.refused = true;
            return true;
        }
        while (length > 0 && is_space(line_[length - 1])) {
            --length;
        }
        line_[length] = '\0';
        if (length > 1 && line_[length - 1] == '\\') {
            offset = length - 1;
            continue;
        }
        offset = 0;
        classify({line_, length}, first_number, scan);
        if (scan.lines.size() > last_stored &&
            scan.lines.back().kind != MapLine::Kind::kSyntaxError) {
            last_stored = scan.lines.size();
        }
    }
    for (std::size_t i = last_stored; i < scan.lines.size(); ++i) {
        scan.lines[i].ends_load = true;
        scan.refused = true;
    }
    return true;
}

void Scanner::classify(std::string_view line, int number, MapScan &scan) {
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') {
        return;
    }
    if (text.front() == '[' && text.back() == ']' && text.size() >= 2) {
        section_ = trimmed(text.substr(1, text.size() - 2));
        in_section_ = true;
        scan.lines.push_back({MapLine::Kind::kSection, number, section_, true, {}, {}, {}});
        return;
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        scan.lines.push_back({MapLine::Kind::kSyntaxError,
                              number,
                              section_,
                              in_section_,
                              {},
                              {},
                              std::string(line)});
        return;
    }
    std::string key(trimmed(text.substr(0, equals)));
    std::string full_key = reader_key(section_, key);
    scan.lines.push_back({MapLine::Kind::kKey,
                          number,
                          section_,
                          in_section_,
                          std::move(key),
                          std::move(full_key),
                          {}});
}

} // namespace

std::string reader_key(std::string_view section, std::string_view key) {
    char full_key[kFullKeySize];
    std::snprintf(full_key, sizeof full_key, "%.*s:%.*s", static_cast<int>(section.size()),
                  section.data(), static_cast<int>(key.size()), key.data());
    return full_key;
}

int MapScan::section_line(std::string_view section) const {
    for (const MapLine &line : lines) {
        if (line.kind == MapLine::Kind::kSection && line.section == section) {
            return line.number;
        }
    }
    return 0;
}

int MapScan::key_line(std::string_view full_key) const {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->kind == MapLine::Kind::kKey && line->full_key == full_key) {
            return line->number;
        }
    }
    return 0;
}

std::optional<MapScan> scan_map_file(const char *path, int &error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "re"));
    if (file == nullptr) {
        error = errno;
        return std::nullopt;
    }
    MapScan scan;
    Scanner scanner(file.get());
    errno = 0;
    if (!scanner.run(scan, error)) {
        return std::nullopt;
    }
    return scan;
}

} // namespace tbx::inspect
