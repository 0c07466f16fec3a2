// Numbers of INI values, converted by the C library's rules as they hold on
// the controller, where long is 32 bits: every build gives the same result,
// and a number beyond the range saturates instead of wrapping.
#pragma once

#include <cstdint>

namespace tbx::iniparser {

// strtol with base 0: decimal, "0x" hexadecimal, a leading "0" octal; 0 for
// a text without digits.
int32_t to_int32(const char *text) noexcept;
// strtoul with base: a leading "-" negates modulo 2^32, a magnitude beyond
// 32 bits gives 0xFFFFFFFF; 0 for a text without digits or a bad base.
uint32_t to_uint32(const char *text, int base) noexcept;

} // namespace tbx::iniparser
