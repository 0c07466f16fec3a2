// A read stops after a newline, after kLineLimit characters or at the end
// of the file; a NUL byte ends the text that the line's rules see. So a
// line whose text neither ends with a newline nor is the file's last holds
// a NUL byte when its text is shorter than the limit, and is too long
// otherwise.
#include "line_scanner.h"

#include "text_trim.h"

#include <cstring>

namespace tbx::iniparser::lines {
namespace {

void classify(char *line, std::size_t length, ScannedLine &out) {
    out.line = line;
    out.text = skip_leading_space(line);
    out.text_length = length - static_cast<std::size_t>(out.text - line);
    const char *text = out.text;
    const std::size_t text_length = out.text_length;
    if (text_length >= 2 && text[0] == '[' && text[text_length - 1] == ']') {
        out.kind = ScannedLine::Kind::kSection;
        out.name = skip_leading_space(text + 1);
        out.name_length = length_without_trailing_space(
            out.name, static_cast<std::size_t>(text + text_length - 1 - out.name));
        return;
    }
    out.equals = std::strchr(text, '=');
    if (out.equals == nullptr || out.equals == text) {
        out.kind = ScannedLine::Kind::kSyntaxError;
        return;
    }
    out.kind = ScannedLine::Kind::kKey;
    out.key_length =
        length_without_trailing_space(text, static_cast<std::size_t>(out.equals - text));
}

} // namespace

LineScanner::Result LineScanner::next(ScannedLine &out) noexcept {
    for (;;) {
        const LineReader::Result read = reader_.read(line_ + offset_, kLineLimit - offset_);
        if (read == LineReader::Result::kError) {
            return Result::kReadError;
        }
        if (read == LineReader::Result::kEnd) {
            return Result::kEnd; // a continued last line is never completed
        }
        ++number_;
        if (offset_ == 0) {
            first_number_ = number_;
        }
        std::size_t length = std::strlen(line_);
        if ((length == 0 || line_[length - 1] != '\n') && !reader_.at_end()) {
            return length < kLineLimit ? Result::kNulByte : Result::kTooLong;
        }
        length = length_without_trailing_space(line_, length);
        line_[length] = '\0';
        if (length > 1 && line_[length - 1] == '\\') {
            offset_ = length - 1; // the next read overwrites the backslash
            continue;
        }
        offset_ = 0;
        const char *text = skip_leading_space(line_);
        if (*text == '\0' || *text == '#') {
            continue;
        }
        out = ScannedLine{.first_number = first_number_, .number = number_};
        classify(line_, length, out);
        trailing_errors_ = out.kind == ScannedLine::Kind::kSyntaxError ? trailing_errors_ + 1 : 0;
        return Result::kLine;
    }
}

} // namespace tbx::iniparser::lines
