// The uuidgen form is read digit by digit against its pattern, so nothing
// but that exact shape is taken; the map file's form is left to the
// library's own reader and writer.
#include "guid_forms.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace tbx::inspect {
namespace {

constexpr std::string_view kPattern = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";

} // namespace

std::optional<GUID> parse_uuid_form(std::string_view text) {
    // Braces are removed only as a pair around exactly 36 characters; with a single brace the text
    // has 37 and fails the next size check.
    if (text.size() == kPattern.size() + 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, kPattern.size());
    }
    if (text.size() != kPattern.size()) {
        return std::nullopt;
    }
    std::string digits; // the 32 digits without the dashes
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = kPattern[i] == '-';
        // The cast matters because isxdigit is undefined for negative char values, which bytes
        // above 0x7F can be.
        if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return std::nullopt;
        }
        if (!dash) {
            digits += text[i];
        }
    }
    unsigned char bytes[16];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Each pair of digits makes one byte. The loop above let only hexadecimal digits through,
        // so strtoul needs no error check here.
        bytes[i] =
            static_cast<unsigned char>(std::strtoul(digits.substr(2 * i, 2).c_str(), nullptr, 16));
    }
    GUID guid{};
    // The first digits are the most significant whatever the host's byte order: 6c 0a 7e 5b gives
    // 0x6c0a7e5b. Widening before the shift keeps a top byte of 0x80 or more out of the sign bit
    // of int.
    guid.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                 static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (std::size_t i = 0; i < sizeof guid.Data4; ++i) {
        guid.Data4[i] = bytes[8 + i];
    }
    return guid;
}

std::string uuid_form(const GUID &guid) {
    // 32 digits, four dashes and the terminating null make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string map_form(const GUID &guid) {
    // The library's string is owned here and released with free, even if building the returned
    // std::string throws.
    const std::unique_ptr<char, decltype(&std::free)> text(GUIDtoString(&guid), &std::free);
    if (text == nullptr) {
        throw std::bad_alloc();
    }
    return text.get();
}

} // namespace tbx::inspect
