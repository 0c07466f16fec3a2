// The exported number parsers and character-width conversions.
#include "number_text.h"
#include "tamblirox.h"
#include "util/cancellation_block.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// A new zero-filled copy of the source's units, each converted to To, with
// one terminating 0 unit.
template <typename To, typename From, typename Convert>
To *copy_units(const From *text, std::size_t length, Convert convert) {
    // The extra unit stays zero from calloc and is the terminator, so the loop below never writes
    // one. The caller owns the block and releases it with free.
    auto *copy = static_cast<To *>(std::calloc(length + 1, sizeof(To)));
    if (copy == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < length; ++i) {
        copy[i] = convert(text[i]);
    }
    return copy;
}

} // namespace

extern "C" uint32_t utoi(const uint16_t *text) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::util::parse_decimal16(text);
}

extern "C" uint32_t xtoi(const uint16_t *text) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::util::parse_hex16(text);
}

extern "C" char *unicodeToAscii(const wchar_t *text) {
    const tbx::util::CancellationBlock no_cancel;
    if (text == nullptr) {
        return nullptr;
    }
    return copy_units<char>(text, std::wcslen(text),
                            [](wchar_t unit) { return static_cast<char>(unit & 0xFF); });
}

extern "C" uint16_t *asciiToUnicode16w(const char *text) {
    const tbx::util::CancellationBlock no_cancel;
    if (text == nullptr) {
        return nullptr;
    }
    return copy_units<uint16_t>(text, std::strlen(text), [](char byte) {
        return static_cast<uint16_t>(static_cast<unsigned char>(byte));
    });
}

extern "C" wchar_t *asciiToChar16(const char *text) {
    const tbx::util::CancellationBlock no_cancel;
    if (text == nullptr) {
        return nullptr;
    }
    return copy_units<wchar_t>(text, std::strlen(text), [](char byte) {
        return static_cast<wchar_t>(static_cast<unsigned char>(byte));
    });
}
