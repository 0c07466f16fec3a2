// The line rules of the INI format, in one place for the library's reader
// and for the tools that report on INI files: lines of at most 1023
// characters with their newline, a trailing backslash (not alone) joining
// the next line, white space by the C library's isspace, "#" comments,
// "[name]" headers, key lines with an "=" after their first character, and
// everything else a syntax error. What a key line's value is stays the
// reader's affair.
#pragma once

#include "line_reader.h"

#include <cstddef>

namespace tbx::iniparser::lines {

// Characters per line, its newline and continuations included.
inline constexpr std::size_t kLineLimit = 1023;

// One line that is neither blank nor a comment. The texts point into the
// scanner's buffer and last until its next call.
struct ScannedLine {
    enum class Kind {
        kSection,     // "[name]"
        kKey,         // "key = ...": an "=" after the first character
        kSyntaxError, // neither: the reader skips it and counts an error
    };
    Kind kind = Kind::kSyntaxError;
    int first_number = 0; // the physical line it starts on, from 1
    int number = 0;       // the physical line it ends on (its last continuation)
    // The line as read, continuations joined, trailing white space removed.
    const char *line = nullptr;
    // line without its leading white space, text_length characters.
    const char *text = nullptr;
    std::size_t text_length = 0;
    // kSection: the name between the brackets, trimmed (not terminated).
    const char *name = nullptr;
    std::size_t name_length = 0;
    // kKey: the first "=" of text, and the key before it without its
    // trailing white space (text[0, key_length)).
    const char *equals = nullptr;
    std::size_t key_length = 0;
};

class LineScanner {
  public:
    enum class Result {
        kLine,      // out holds the next line
        kEnd,       // the file has no more lines
        kTooLong,   // a line runs past kLineLimit characters
        kNulByte,   // a line holds a NUL byte before its newline
        kReadError, // reading failed (errno says why)
    };

    explicit LineScanner(LineReader &reader) noexcept : reader_(reader) {}

    // The next line that is not blank or a comment. kTooLong and kNulByte
    // stop the scan at line_number(): the reader refuses such a file, and
    // what follows cannot be read the way the reader would.
    Result next(ScannedLine &out) noexcept;
    // Physical lines read so far.
    [[nodiscard]] int line_number() const noexcept { return number_; }
    // The syntax errors since the last header or key line: at the end of
    // the file, the reader refuses a file with any.
    [[nodiscard]] int trailing_syntax_errors() const noexcept { return trailing_errors_; }

  private:
    LineReader &reader_;
    char line_[kLineLimit + 2] = {};
    std::size_t offset_ = 0; // where the next read continues the line
    int number_ = 0;
    int first_number_ = 0; // of the line being read
    int trailing_errors_ = 0;
};

} // namespace tbx::iniparser::lines
