// White-space trimming by the C library's isspace, shared by strstrip and
// the INI reader so both agree on what white space is.
#pragma once

#include <cctype>
#include <cstddef>

namespace tbx::iniparser::lines {

inline bool is_space(char c) noexcept {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first character of text that is not white space (its terminator at
// the latest).
const char *skip_leading_space(const char *text) noexcept;
// The length of text[0, length) once its trailing white space is removed.
std::size_t length_without_trailing_space(const char *text, std::size_t length) noexcept;
// Trims text where it lies: cuts the trailing white space off with a
// terminator and returns the first character that is not white space.
char *trim_in_place(char *text) noexcept;

} // namespace tbx::iniparser::lines
