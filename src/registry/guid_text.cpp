// Reading and writing the text form of GUIDs. Numbers are read the way
// strtoul reads base 16, each converted to 32 bits; every number after the
// first starts two characters after the end of the one before.
#include "guid_text.h"

#include "util/number_text.h"

#include <cctype>
#include <cstdio>

namespace tbx::registry {
namespace {

constexpr int kGuidNumbers = 11;

int hex_digit(char c) {
    return util::hex_digit_value(static_cast<unsigned char>(c));
}

// One base-16 number as strtoul reads it, as a 32-bit value: too large
// gives 0xFFFFFFFF, a minus sign the two's complement. *end is where reading
// stopped, the start itself when there was no number.
uint32_t read_hex_number(const char *start, const char **end) {
    const char *p = start;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) {
        p += 2;
    }
    if (hex_digit(*p) < 0) {
        *end = start;
        return 0;
    }
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; hex_digit(*p) >= 0; ++p) {
        magnitude = magnitude * 16 + static_cast<uint64_t>(hex_digit(*p));
        if (magnitude > UINT32_MAX) {
            overflow = true;
            magnitude = UINT32_MAX;
        }
    }
    *end = p;
    if (overflow) {
        return UINT32_MAX;
    }
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

} // namespace

GUID parse_guid_text(const char *text) noexcept {
    GUID guid{};
    if (text == nullptr || text[0] != '{') {
        return guid;
    }
    uint32_t numbers[kGuidNumbers];
    const char *next = text + 1;
    for (int i = 0; i < kGuidNumbers; ++i) {
        const char *end = nullptr;
        numbers[i] = read_hex_number(next, &end);
        if (i == kGuidNumbers - 1) {
            if (*end != '}') {
                return GUID{};
            }
            break;
        }
        // The two separator characters must lie inside the text.
        if (end[0] == '\0' || end[1] == '\0') {
            return GUID{};
        }
        next = end + 2;
    }
    guid.Data1 = numbers[0];
    guid.Data2 = static_cast<uint16_t>(numbers[1]);
    guid.Data3 = static_cast<uint16_t>(numbers[2]);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = static_cast<uint8_t>(numbers[3 + i]);
    }
    return guid;
}

void format_guid_text(const GUID &guid, char (&out)[kGuidTextSize]) noexcept {
    std::snprintf(out, sizeof out,
                  "{0x%08x, 0x%04x, 0x%04x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, "
                  "0x%02x, 0x%02x}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

} // namespace tbx::registry
