// The INI loader. Lines of at most 1023 characters with their newline are
// read into one buffer, a trailing backslash joining the next line to the
// current one; each complete line is a comment, a section header or a key
// line matched with scanf formats (the plain "key = value" form by hand, to
// the same result). Texts are trimmed where they lie and only the
// dictionary makes copies.
#include "ini_loader.h"

#include "dictionary/dictionary_index.h"
#include "dictionary/dictionary_slots.h"
#include "line_reader.h"
#include "text_trim.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace tbx::config {
namespace {

constexpr std::size_t kLineBufferSize = 1025;
constexpr std::size_t kLineLimit = 1023; // characters per line, newline and continuations included
constexpr std::size_t kFieldSize = 1025; // key and value fields hold up to 1024 characters
constexpr std::size_t kFullKeySize = 1025;

// A field pair "key = value" in the forms a key line may take, first those
// with a value, then those where only a comment or nothing follows "=".
constexpr const char *kQuotedValue = "%1024[^=] = \"%1024[^\"]\"";
constexpr const char *kSingleQuotedValue = "%1024[^=] = '%1024[^']'";
constexpr const char *kPlainValue = "%1024[^=] = %1024[^;#]";
constexpr const char *kCommentOnly = "%1024[^=] = %1024[;#]";
constexpr const char *kNothingAfterEquals = "%1024[^=] %1024[=]";

enum class Outcome { kDone, kSyntaxError, kOutOfMemory };

bool fills_both(const char *text, const char *format, char (&key)[kFieldSize],
                char (&value)[kFieldSize]) {
    return std::sscanf(text, format, key, value) == 2;
}

// fills_both(text, kPlainValue, key, value) without the scan, equals being
// the first "=" of text: the key is everything before it, the value what
// follows it and white space up to the first ';' or '#', and both must be
// at least one character long. The white space is what scanf skips (the C
// library's isspace). Fields too long for the widths, which no line of at
// most 1023 characters has, are left to the scan.
bool fills_plain(const char *text, const char *equals, char (&key)[kFieldSize],
                 char (&value)[kFieldSize]) {
    if (equals == nullptr || equals == text) {
        return false;
    }
    const char *start = skip_leading_space(equals + 1);
    const std::size_t value_length = std::strcspn(start, ";#");
    const auto key_length = static_cast<std::size_t>(equals - text);
    if (value_length == 0) {
        return false;
    }
    if (key_length >= kFieldSize || value_length >= kFieldSize) {
        return fills_both(text, kPlainValue, key, value);
    }
    std::memcpy(key, text, key_length);
    key[key_length] = '\0';
    std::memcpy(value, start, value_length);
    value[value_length] = '\0';
    return true;
}

// "section:key" in out, cut at the 1024 characters that out holds.
void join_key(const char *section, const char *key, char (&out)[kFullKeySize]) noexcept {
    std::size_t length = 0;
    for (const char *part : {section, ":", key}) {
        const std::size_t taken = strnlen(part, kFullKeySize - 1 - length);
        std::memcpy(out + length, part, taken);
        length += taken;
    }
    out[length] = '\0';
}

class Loader {
  public:
    Loader(const char *path, dictionary *d) noexcept : path_(path), dictionary_(d), index_(*d) {}

    dictionary *run(LineReader &reader) noexcept;

  private:
    Outcome process(std::size_t length) noexcept;
    Outcome store_section(const char *name, std::size_t length) noexcept;
    Outcome store_key_line(const char *text) noexcept;
    Outcome store(const char *key, const char *value) noexcept;

    const char *path_;
    DictionaryPtr dictionary_;
    FillIndex index_; // the only way keys go into dictionary_
    char line_[kLineBufferSize] = {};
    char section_[kLineBufferSize] = {}; // no header yet: keys get an empty section name
    std::size_t offset_ = 0;             // where the next read continues the line
    int line_number_ = 0;
    int errors_ = 0; // syntax errors since the last stored line
};

dictionary *Loader::run(LineReader &reader) noexcept {
    for (;;) {
        const LineReader::Result read = reader.read(line_ + offset_, kLineLimit - offset_);
        if (read == LineReader::Result::kError) {
            std::fprintf(stderr, "iniparser: cannot open %s\n", path_);
            return nullptr;
        }
        if (read == LineReader::Result::kEnd) {
            break;
        }
        ++line_number_;
        // A NUL byte ends the text; the line then lacks its newline.
        std::size_t length = std::strlen(line_);
        if ((length == 0 || line_[length - 1] != '\n') && !reader.at_end()) {
            std::fprintf(stderr, "iniparser: input line too long in %s (%d)\n", path_,
                         line_number_);
            return nullptr;
        }
        length = length_without_trailing_space(line_, length);
        line_[length] = '\0';
        if (length > 1 && line_[length - 1] == '\\') {
            offset_ = length - 1; // the next read overwrites the backslash
            continue;
        }
        offset_ = 0;
        if (process(length) == Outcome::kOutOfMemory) {
            std::fputs("iniparser: memory allocation failure\n", stderr);
            std::fprintf(stderr, "iniparser: errors %d\n", -1);
            return nullptr;
        }
    }
    if (errors_ > 0) {
        std::fprintf(stderr, "iniparser: errors %d\n", errors_);
        return nullptr;
    }
    return dictionary_.release();
}

Outcome Loader::process(std::size_t length) noexcept {
    const char *text = skip_leading_space(line_);
    const auto text_length = static_cast<std::size_t>(line_ + length - text);
    if (text_length == 0 || text[0] == '#') {
        return Outcome::kDone;
    }
    if (text[0] == '[' && text[text_length - 1] == ']') {
        return store_section(text + 1, text_length - 2);
    }
    const Outcome outcome = store_key_line(text);
    if (outcome == Outcome::kSyntaxError) {
        ++errors_;
        std::fprintf(stderr, "iniparser: syntax error in %s (%d):\n", path_, line_number_);
        std::fprintf(stderr, "-> %s\n", line_);
    }
    return outcome;
}

Outcome Loader::store_section(const char *name, std::size_t length) noexcept {
    const char *start = skip_leading_space(name);
    length = length_without_trailing_space(start, length - static_cast<std::size_t>(start - name));
    std::memcpy(section_, start, length);
    section_[length] = '\0';
    return store(section_, nullptr);
}

Outcome Loader::store_key_line(const char *text) noexcept {
    char key[kFieldSize];
    char value[kFieldSize];
    const char *stored_value = "";
    // A quoted form can only match where a quote follows "=" and white
    // space; testing for it first spares the scans that would fail.
    const char *equals = std::strchr(text, '=');
    const char opening = equals != nullptr ? *skip_leading_space(equals + 1) : '\0';
    if ((opening == '"' && fills_both(text, kQuotedValue, key, value)) ||
        (opening == '\'' && fills_both(text, kSingleQuotedValue, key, value)) ||
        fills_plain(text, equals, key, value)) {
        stored_value = trim_in_place(value);
        if (std::strcmp(stored_value, "\"\"") == 0 || std::strcmp(stored_value, "''") == 0) {
            stored_value = "";
        }
    } else if (!fills_both(text, kCommentOnly, key, value) &&
               !fills_both(text, kNothingAfterEquals, key, value)) {
        return Outcome::kSyntaxError;
    }
    char full_key[kFullKeySize];
    join_key(section_, trim_in_place(key), full_key);
    return store(full_key, stored_value);
}

Outcome Loader::store(const char *key, const char *value) noexcept {
    if (!index_.store(key, value)) {
        return Outcome::kOutOfMemory;
    }
    errors_ = 0; // a stored line forgives the syntax errors before it
    return Outcome::kDone;
}

} // namespace

dictionary *load_ini(const char *path) noexcept {
    LineReader reader(path);
    if (!reader.valid()) {
        std::fprintf(stderr, "iniparser: cannot open %s\n", path);
        return nullptr;
    }
    dictionary *d = create(0);
    if (d == nullptr) {
        std::fputs("iniparser: cannot allocate dictionary\n", stderr);
        return nullptr;
    }
    Loader loader(path, d);
    return loader.run(reader);
}

} // namespace tbx::config
