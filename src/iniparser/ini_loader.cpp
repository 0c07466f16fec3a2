// The INI loader. The shared line scanner cuts the file into headers, key
// lines and syntax errors; a key line's value is matched with scanf formats
// (the plain "key = value" form by hand, to the same result). Only the
// dictionary makes copies.
#include "ini_loader.h"

#include "dictionary/dictionary_index.h"
#include "dictionary/dictionary_slots.h"
#include "lines/line_scanner.h"
#include "lines/text_trim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace tbx::iniparser {
namespace {

constexpr std::size_t kFieldSize = 1025; // key and value fields hold up to 1024 characters
constexpr std::size_t kFullKeySize = 1025;
static_assert(lines::kLineLimit < kFieldSize, "a field never runs past its width");

// The formats of a key line's value, tried in this order; when none fills
// both fields, only a comment or nothing follows "=" and the value is
// empty. (The scanner's key lines always fill one of the two forms for
// that case, "%1024[^=] = %1024[;#]" and "%1024[^=] %1024[=]".)
constexpr const char *kQuotedValue = "%1024[^=] = \"%1024[^\"]\"";
constexpr const char *kSingleQuotedValue = "%1024[^=] = '%1024[^']'";
// "%1024[^=] = %1024[^;#]" is matched by hand (fills_plain).

enum class Outcome { kDone, kOutOfMemory };

bool fills_quoted(const char *text, const char *format, char (&value)[kFieldSize]) {
    char key[kFieldSize];
    return std::sscanf(text, format, key, value) == 2;
}

// The plain form without the scan: the value is what follows the first "="
// and white space up to the first ';' or '#', at least one character. The
// white space is what scanf skips (the C library's isspace).
bool fills_plain(const char *equals, char (&value)[kFieldSize]) {
    const char *start = lines::skip_leading_space(equals + 1);
    const std::size_t value_length = std::strcspn(start, ";#");
    if (value_length == 0) {
        return false;
    }
    std::memcpy(value, start, value_length);
    value[value_length] = '\0';
    return true;
}

// The value of a key line, trimmed; empty when only a comment or nothing
// follows "=", or when it is exactly two double or two single quotes.
const char *value_of(const lines::ScannedLine &line, char (&value)[kFieldSize]) {
    // A quoted form can only match where a quote follows "=" and white
    // space; testing for it first spares the scans that would fail.
    const char opening = *lines::skip_leading_space(line.equals + 1);
    if ((opening == '"' && fills_quoted(line.text, kQuotedValue, value)) ||
        (opening == '\'' && fills_quoted(line.text, kSingleQuotedValue, value)) ||
        fills_plain(line.equals, value)) {
        const char *trimmed = lines::trim_in_place(value);
        if (std::strcmp(trimmed, "\"\"") != 0 && std::strcmp(trimmed, "''") != 0) {
            return trimmed;
        }
    }
    return "";
}

// "section:key" in out, cut at the 1024 characters that out holds.
void join_key(const char *section, std::string_view key, char (&out)[kFullKeySize]) noexcept {
    std::size_t length = 0;
    for (const std::string_view part : {std::string_view(section), std::string_view(":"), key}) {
        const std::size_t taken = std::min(part.size(), kFullKeySize - 1 - length);
        std::memcpy(out + length, part.data(), taken);
        length += taken;
    }
    out[length] = '\0';
}

class Loader {
  public:
    Loader(const char *path, dictionary *d, LoadNotes &notes) noexcept
        : path_(path), dictionary_(d), index_(*d), notes_(notes) {}

    dictionary *run(lines::LineScanner &scanner) noexcept;

  private:
    Outcome process(const lines::ScannedLine &line) noexcept;
    Outcome store_key_line(const lines::ScannedLine &line) noexcept;
    Outcome store(const char *key, const char *value) noexcept;

    const char *path_;
    dict::DictionaryPtr dictionary_;
    dict::FillIndex index_; // the only way keys go into dictionary_
    LoadNotes &notes_;
    char section_[lines::kLineLimit + 1] = {}; // no header yet: keys get an empty section name
};

dictionary *Loader::run(lines::LineScanner &scanner) noexcept {
    lines::ScannedLine line;
    for (;;) {
        switch (scanner.next(line)) {
        case lines::LineScanner::Result::kLine:
            if (process(line) == Outcome::kOutOfMemory) {
                std::fputs("iniparser: memory allocation failure\n", stderr);
                std::fprintf(stderr, "iniparser: errors %d\n", -1);
                return nullptr;
            }
            continue;
        case lines::LineScanner::Result::kReadError:
            std::fprintf(stderr, "iniparser: cannot open %s\n", path_);
            return nullptr;
        case lines::LineScanner::Result::kTooLong:
        case lines::LineScanner::Result::kNulByte: // the text ends before the newline
            std::fprintf(stderr, "iniparser: input line too long in %s (%d)\n", path_,
                         scanner.line_number());
            return nullptr;
        case lines::LineScanner::Result::kEnd:
            break;
        }
        break;
    }
    // A stored line forgives the syntax errors before it.
    if (const int errors = scanner.trailing_syntax_errors(); errors > 0) {
        std::fprintf(stderr, "iniparser: errors %d\n", errors);
        return nullptr;
    }
    return dictionary_.release();
}

Outcome Loader::process(const lines::ScannedLine &line) noexcept {
    switch (line.kind) {
    case lines::ScannedLine::Kind::kSection:
        std::memcpy(section_, line.name, line.name_length);
        section_[line.name_length] = '\0';
        return store(section_, nullptr);
    case lines::ScannedLine::Kind::kKey:
        return store_key_line(line);
    case lines::ScannedLine::Kind::kSyntaxError:
        break;
    }
    std::fprintf(stderr, "iniparser: syntax error in %s (%d):\n", path_, line.number);
    std::fprintf(stderr, "-> %s\n", line.line);
    ++notes_.syntax_errors;
    return Outcome::kDone;
}

Outcome Loader::store_key_line(const lines::ScannedLine &line) noexcept {
    char value[kFieldSize];
    const char *stored_value = value_of(line, value);
    char full_key[kFullKeySize];
    join_key(section_, {line.text, line.key_length}, full_key);
    return store(full_key, stored_value);
}

Outcome Loader::store(const char *key, const char *value) noexcept {
    return index_.store(key, value) ? Outcome::kDone : Outcome::kOutOfMemory;
}

dictionary *load_lines(const char *path, lines::LineReader &reader, LoadNotes *notes) noexcept {
    if (!reader.valid()) {
        std::fprintf(stderr, "iniparser: cannot open %s\n", path);
        return nullptr;
    }
    dictionary *d = dict::create(0);
    if (d == nullptr) {
        std::fputs("iniparser: cannot allocate dictionary\n", stderr);
        return nullptr;
    }
    lines::LineScanner scanner(reader);
    LoadNotes unused;
    Loader loader(path, d, notes != nullptr ? *notes : unused);
    return loader.run(scanner);
}

} // namespace

dictionary *load_ini(const char *path, LoadNotes *notes) noexcept {
    lines::LineReader reader(path);
    return load_lines(path, reader, notes);
}

dictionary *load_ini_text(const char *path, std::string_view text, LoadNotes *notes) noexcept {
    lines::LineReader reader(text);
    return load_lines(path, reader, notes);
}

} // namespace tbx::iniparser
