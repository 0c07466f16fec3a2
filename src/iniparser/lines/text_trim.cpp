// White-space trimming of NUL-terminated texts.
#include "text_trim.h"

#include <cstring>

namespace tbx::iniparser::lines {

const char *skip_leading_space(const char *text) noexcept {
    while (*text != '\0' && is_space(*text)) {
        ++text;
    }
    return text;
}

std::size_t length_without_trailing_space(const char *text, std::size_t length) noexcept {
    while (length > 0 && is_space(text[length - 1])) {
        --length;
    }
    return length;
}

char *trim_in_place(char *text) noexcept {
    // skip_leading_space only advances through text, so the cast gives back
    // the caller's own writable buffer.
    char *start = const_cast<char *>(skip_leading_space(text));
    start[length_without_trailing_space(start, std::strlen(start))] = '\0';
    return start;
}

} // namespace tbx::iniparser::lines
