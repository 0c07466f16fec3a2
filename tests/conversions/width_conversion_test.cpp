// Copies of text between 8-bit, 16-bit and 32-bit characters.
#include "fault_injection.h"
#include "tamblirox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <vector>

namespace {

// Each conversion returns a new buffer that the test releases with std::free, and null when the
// text is null or the allocation fails. units_of copies a fixed number of units out of a result,
// terminator included, so that a whole buffer can be compared at once.
template <typename T> std::vector<T> units_of(const T *text, std::size_t count) {
    return std::vector<T>(text, text + count);
}

TEST(WidthConversion, wide_to_narrow_keeps_low_eight_bits) {
    char *hi = unicodeToAscii(L"Hi");
    ASSERT_NE(hi, nullptr);
    EXPECT_EQ(units_of(hi, 3), (std::vector<char>{'H', 'i', '\0'}));
    // Two characters and the terminator need three bytes; the allocator may round the block up,
    // hence the lower bound.
    EXPECT_GE(malloc_usable_size(hi), 3u);
    std::free(hi);

    // 0x0141 does not fit in a byte and loses its high bits, giving 0x41.
    const wchar_t accented[] = {0x00E9, 0x0141, 0};
    char *narrow = unicodeToAscii(accented);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(static_cast<unsigned char>(narrow[0]), 0xE9);
    EXPECT_EQ(narrow[1], 0x41);
    EXPECT_EQ(narrow[2], '\0');
    std::free(narrow);

    // The low byte of 0x0100 is zero, so it becomes a terminator and the narrow text ends before
    // the b.
    const wchar_t ends_early[] = {L'a', 0x0100, L'b', 0};
    char *cut = unicodeToAscii(ends_early);
    ASSERT_NE(cut, nullptr);
    EXPECT_STREQ(cut, "a");
    std::free(cut);
}

TEST(WidthConversion, narrow_to_16_bit_is_not_sign_extended) {
    // With a signed char, plain widening of 0xE9 would give 0xFFE9.
    uint16_t *a = asciiToUnicode16w("A\xE9");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(units_of(a, 3), (std::vector<uint16_t>{0x0041, 0x00E9, 0x0000}));
    std::free(a);
}

TEST(WidthConversion, narrow_to_32_bit_copies_each_byte) {
    wchar_t *empty = asciiToChar16("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], L'\0');
    std::free(empty);

    wchar_t *wide = asciiToChar16("x\xE9");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(units_of(wide, 3), (std::vector<wchar_t>{L'x', 0xE9, 0}));
    std::free(wide);
}

TEST(WidthConversion, null_text_or_no_memory_gives_null) {
    EXPECT_EQ(unicodeToAscii(nullptr), nullptr);
    EXPECT_EQ(asciiToUnicode16w(nullptr), nullptr);
    EXPECT_EQ(asciiToChar16(nullptr), nullptr);

    tbx::test::AllocationFailure first(1);
    EXPECT_EQ(unicodeToAscii(L"x"), nullptr);
    // Armed again so that each conversion meets its own failing allocation.
    tbx::test::fail_nth_allocation(1);
    EXPECT_EQ(asciiToUnicode16w("x"), nullptr);
    tbx::test::fail_nth_allocation(1);
    EXPECT_EQ(asciiToChar16("x"), nullptr);
    EXPECT_TRUE(first.fired());
}

} // namespace
