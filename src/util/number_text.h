// Number parsing of 16-bit character text, saturating at 0xFFFFFFFF, and
// the value of a hexadecimal digit in text of any character width.
#pragma once

#include <cstdint>

namespace tbx::util {

inline constexpr uint32_t kNumberOverflow = 0xFFFFFFFFu;

// 0 to 15 for the digits 0-9, a-f and A-F; -1 for any other character. A
// narrow character is passed as unsigned char.
constexpr int hex_digit_value(char32_t c) noexcept {
    if (c >= U'0' && c <= U'9') {
        return static_cast<int>(c - U'0');
    }
    if (c >= U'a' && c <= U'f') {
        return static_cast<int>(c - U'a') + 10;
    }
    if (c >= U'A' && c <= U'F') {
        return static_cast<int>(c - U'A') + 10;
    }
    return -1;
}

uint32_t parse_decimal16(const uint16_t *text) noexcept;
uint32_t parse_hex16(const uint16_t *text) noexcept;

} // namespace tbx::util
