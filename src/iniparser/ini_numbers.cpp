// Conversions through the 64-bit C library calls, narrowed to what the
// 32-bit ones return.
#include "ini_numbers.h"

#include "lines/text_trim.h"

#include <cstdlib>

namespace tbx::iniparser {

int32_t to_int32(const char *text) noexcept {
    const long long value = std::strtoll(text, nullptr, 0);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

uint32_t to_uint32(const char *text, int base) noexcept {
    // The sign is taken here so that the magnitude alone is range-checked;
    // the digits must follow it directly.
    const char *p = lines::skip_leading_space(text);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    if (*p == '-' || *p == '+' || lines::is_space(*p)) {
        return 0;
    }
    const unsigned long long magnitude = std::strtoull(p, nullptr, base);
    if (magnitude > UINT32_MAX) {
        return UINT32_MAX;
    }
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

} // namespace tbx::iniparser
