// Arbitrary units through the number parsers and the width conversions;
// each conversion must keep the units' count and low bytes.
#include "tamblirox.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

// One input is read three ways: as 16-bit units for the number parsers, as wide characters to be
// narrowed, and as bytes to be widened. The parsers' results are ignored, so they only have to
// return; a wrong conversion aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint16_t> units16(size / 2 + 1, 0);
    // Only whole units are copied: 7 bytes give three units from 6 bytes, and units16[3] is the
    // terminator.
    std::memcpy(units16.data(), data, size / 2 * 2);
    units16[size / 2] = 0;
    utoi(units16.data());
    xtoi(units16.data());

    std::vector<wchar_t> wide(size / 4 + 1, 0);
    std::memcpy(wide.data(), data, size / 4 * 4);
    wide[size / 4] = 0;
    char *narrow = unicodeToAscii(wide.data());
    // The narrow text may be shorter, as a character whose low byte is zero ends it early.
    if (narrow == nullptr || std::strlen(narrow) > std::wcslen(wide.data())) {
        std::abort();
    }
    std::free(narrow);

    std::vector<char> bytes(data, data + size);
    bytes.push_back('\0');
    const size_t length = std::strlen(bytes.data());
    uint16_t *as16 = asciiToUnicode16w(bytes.data());
    wchar_t *as32 = asciiToChar16(bytes.data());
    if (as16 == nullptr || as32 == nullptr) {
        std::abort();
    }
    // The bound includes the terminator.
    for (size_t i = 0; i <= length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (as16[i] != byte || static_cast<unsigned>(as32[i]) != byte) {
            std::abort();
        }
    }
    std::free(as16);
    std::free(as32);
    return 0;
}
