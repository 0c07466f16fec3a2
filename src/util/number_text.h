// Number parsing of 16-bit character text, saturating at 0xFFFFFFFF.
#pragma once

#include <cstdint>

namespace tbx::util {

inline constexpr uint32_t kNumberOverflow = 0xFFFFFFFFu;

uint32_t parse_decimal16(const uint16_t *text) noexcept;
uint32_t parse_hex16(const uint16_t *text) noexcept;

} // namespace tbx::util
