// Text from the outside (map files, the shared table, the storage service)
// made safe to show: a terminal never receives control characters from it,
// and JSON never receives bytes that are not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tbx::inspect {

// Length of the valid UTF-8 sequence that starts at text[at], or 0 when the
// byte there does not start one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept;

// text with control characters and bytes that are not UTF-8 written as
// "\xNN"; everything else unchanged.
std::string printable(std::string_view text);

// printable(text) in double quotes.
std::string quoted(std::string_view text);

// The number of characters (not bytes) of UTF-8 text, for aligning columns.
std::size_t display_width(std::string_view text) noexcept;

// A fixed-size field of the shared table up to its first NUL (or all of it).
std::string_view bounded_text(const char *field, std::size_t size) noexcept;

} // namespace tbx::inspect
