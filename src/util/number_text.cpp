// Decimal and hexadecimal numbers of 16-bit text: leading spaces (U+0020
// only) are skipped, no sign is accepted, and a number too large for 32 bits
// gives 0xFFFFFFFF.
#include "number_text.h"

namespace tbx::util {
namespace {

constexpr uint16_t kSpace = u' ';

const uint16_t *skip_spaces(const uint16_t *p) {
    while (*p == kSpace) {
        ++p;
    }
    return p;
}

} // namespace

uint32_t parse_decimal16(const uint16_t *text) noexcept {
    if (text == nullptr) {
        return 0;
    }
    uint32_t value = 0;
    for (const uint16_t *p = skip_spaces(text); *p >= u'0' && *p <= u'9'; ++p) {
        const uint32_t digit = *p - u'0';
        if (value > kNumberOverflow / 10 || (value == kNumberOverflow / 10 && digit > 5)) {
            return kNumberOverflow;
        }
        value = value * 10 + digit;
    }
    return value;
}

uint32_t parse_hex16(const uint16_t *text) noexcept {
    if (text == nullptr) {
        return 0;
    }
    const uint16_t *p = skip_spaces(text);
    while (*p == u'0') {
        ++p;
    }
    if (*p == u'x' || *p == u'X') {
        ++p;
    }
    uint32_t value = 0;
    for (; hex_digit_value(*p) >= 0; ++p) {
        if (value > 0x0FFFFFFFu) {
            return kNumberOverflow;
        }
        value = value * 16 + static_cast<uint32_t>(hex_digit_value(*p));
    }
    return value;
}

} // namespace tbx::util
