// Escaping caller texts for the debug log.
#include "novra/logged_text.h"

#include <cstdio>
#include <cstring>

namespace tbx::novra {
namespace {

// With the mark and its terminator the text can take 204 bytes, so kSize must be no smaller.
constexpr size_t kShown = 200;        // bytes of text before it is cut
constexpr size_t kLongestEscape = 10; // "\UHHHHHHHH"
constexpr char kCutMark[] = "...";

} // namespace

LoggedText::LoggedText(const char *text) noexcept {
    show(text);
}

LoggedText::LoggedText(const wchar_t *text) noexcept {
    show(text);
}

template <typename Char> void LoggedText::show(const Char *text) noexcept {
    if (text == nullptr) {
        std::memcpy(text_, "(null)", sizeof "(null)");
        return;
    }
    // Narrow units go through unsigned char, or byte 0xE9 would become 0xFFFFFFE9 where char is
    // signed.
    constexpr bool wide = sizeof(Char) > 1;
    for (const Char *unit = text; *unit != 0; ++unit) {
        // Narrow text is shown byte by byte, whatever its encoding.
        const auto character = wide ? static_cast<uint32_t>(*unit)
                                    : static_cast<uint32_t>(static_cast<unsigned char>(*unit));
        if (!append(character, wide)) {
            // Overwrites from length_, at most 200, and brings its own terminator.
            std::memcpy(text_ + length_, kCutMark, sizeof kCutMark);
            return;
        }
    }
    text_[length_] = '\0';
}

bool LoggedText::append(uint32_t character, bool wide) noexcept {
    // Room for the longest escape is required whatever the character, so no escape is ever cut in
    // half: 191 plain characters fit, and a 192nd gives the mark instead.
    if (length_ + kLongestEscape > kShown) {
        return false;
    }
    char *end = text_ + length_;
    const size_t room = kSize - length_;
    int written = 0;
    // Doubled so that a backslash in the text can't be mistaken for the start of an escape.
    if (character == '\\') {
        written = std::snprintf(end, room, "\\\\");
    } else if (character >= 0x20 && character < 0x7F) {
        *end = static_cast<char>(character);
        written = 1;
    } else if (!wide) {
        // A newline becomes "\x0A", which keeps the text on one line.
        written = std::snprintf(end, room, "\\x%02X", static_cast<unsigned>(character));
    } else if (character <= 0xFFFF) {
        written = std::snprintf(end, room, "\\u%04X", static_cast<unsigned>(character));
    } else {
        written = std::snprintf(end, room, "\\U%08X", static_cast<unsigned>(character));
    }
    // Leaves out the terminator; the plain-character branch writes none, so show() ends the text
    // itself.
    length_ += static_cast<size_t>(written);
    return true;
}

} // namespace tbx::novra
