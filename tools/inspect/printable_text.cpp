// Escaping of outside text for the terminal and for JSON, both based on one
// UTF-8 check so that the two forms always agree on what is a character.
#include "printable_text.h"

#include <cstdio>
#include <cstring>

namespace tbx::inspect {

// The lead byte fixes the length and supplies the top bits; each continuation byte adds six more.
// E2 82 AC goes from 0x2 through 0x82 to 0x20AC and returns 3. at must be less than text.size(),
// because the lead byte is read unchecked.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned int code = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        // Continuation bytes land here, as do C0 and C1, which could only begin overlong forms,
        // and F5 upwards, which lie beyond the last code point.
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::size_t length = utf8_sequence_length(text, at);
        // A rejected byte is escaped alone and the scan resumes at the next one, so a cut sequence
        // E2 82 before "A" becomes "\xe2\x82A" and the letter survives.
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::size_t display_width(std::string_view text) noexcept {
    std::size_t width = 0;
    // Continuation bytes are skipped, so the two bytes of an e with an acute accent count as one.
    for (const char c : text) {
        width += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
    }
    return width;
}

// The view points into field without copying it, so field must outlive the result.
std::string_view bounded_text(const char *field, std::size_t size) noexcept {
    const void *end = std::memchr(field, '\0', size);
    return {field, end != nullptr ? static_cast<std::size_t>(static_cast<const char *>(end) - field)
                                  : size};
}

std::string quoted(std::string_view text) {
    return std::string("\"").append(printable(text)).append("\"");
}

} // namespace tbx::inspect
