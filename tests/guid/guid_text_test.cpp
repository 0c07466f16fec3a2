// GUID text form: writing, reading back, and how malformed text reads.
#include "fault_injection.h"
#include "tamblirox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Text is read by stringToGUID and written by GUIDtoString, and results are compared byte for byte
// with GUIDs built from plain numbers. A table covers malformed and unusual text, where the
// outcome is either an all-zero GUID or fields that were cut, saturated or zeroed one by one.
// guid_of also checks that the reader returns the pointer it was given.
GUID guid_of(const char *text) {
    GUID guid;
    // A non-zero filler exposes any byte the reader leaves unwritten, so the rows that expect
    // kZero show that the GUID was really cleared.
    std::memset(&guid, 0xA5, sizeof guid);
    EXPECT_EQ(stringToGUID(&guid, text), &guid);
    return guid;
}

// d4 may hold at most eight values, the size of Data4, as the copy has no bound of its own;
// missing values stay zero.
GUID make_guid(uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4) {
    GUID guid{d1, d2, d3, {}};
    std::copy(d4.begin(), d4.end(), guid.Data4);
    return guid;
}

bool same(const GUID &a, const GUID &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

const GUID kZero{};
const GUID kOneToEleven = make_guid(1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11});

TEST(GuidText, written_text_reads_back_to_the_same_bytes) {
    // The values mix leading zeros with high digits, so both the padding to full width and the
    // order of the fields show in the text.
    const GUID guid =
        make_guid(0xDEADBEEF, 0x0102, 0xA0B0, {0, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    char *text = GUIDtoString(&guid);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text,
                 "{0xdeadbeef, 0x0102, 0xa0b0, 0x00, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}");
    EXPECT_TRUE(same(guid_of(text), guid));
    std::free(text);
}

TEST(GuidText, all_zero_guid_writes_76_zero_digits) {
    char *text = GUIDtoString(&kZero);
    ASSERT_NE(text, nullptr);
    // Two braces, 10 characters for the first number, 2 times 6 for the next two, 8 times 4 for
    // the bytes and ten separators of 2 make 76.
    EXPECT_EQ(std::strlen(text), 76u);
    EXPECT_STREQ(text,
                 "{0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}");
    std::free(text);
}

TEST(GuidText, writing_null_or_without_memory_gives_null) {
    EXPECT_EQ(GUIDtoString(nullptr), nullptr);
    tbx::test::AllocationFailure failure(1);
    EXPECT_EQ(GUIDtoString(&kOneToEleven), nullptr);
    EXPECT_TRUE(failure.fired());
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ReadCase {
    const char *name;
    const char *text;
    GUID expected;
};

class GuidReading : public testing::TestWithParam<ReadCase> {};

TEST_P(GuidReading, reads_as_expected) {
    EXPECT_TRUE(same(guid_of(GetParam().text), GetParam().expected));
}

// Two characters are stepped over after each number, whatever they are. In "zz0x3" nothing can be
// read, so the second number is 0, the step passes "zz" and 0x3 is still read as the third.
// Numbers are hexadecimal even without a prefix, so 10 reads as 0x10. Too long a first number
// saturates, while the later fields keep their low bits: 0x12345 becomes 0x2345 and 0x1ff becomes
// 0xff.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuidReading,
    testing::Values(
        ReadCase{"single_digits", "{0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}",
                 kOneToEleven},
        ReadCase{"no_prefix_is_still_hex", "{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}",
                 make_guid(1, 2, 3, {4, 5, 6, 7, 8, 9, 0x10, 0x11})},
        ReadCase{"one_character_separators_lose_step",
                 "{0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,0x9,0xa,0xb}", kZero},
        ReadCase{"any_two_character_separators",
                 "{0x1;;0x2;;0x3;;0x4;;0x5;;0x6;;0x7;;0x8;;0x9;;0xa;;0xb}", kOneToEleven},
        ReadCase{"extra_white_space_before_numbers",
                 "{0x1,   0x2, \t0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}", kOneToEleven},
        ReadCase{"no_closing_brace", "{0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb",
                 kZero},
        ReadCase{"fewer_than_eleven_numbers", "{0x1, 0x2, 0x3}", kZero},
        ReadCase{"white_space_before_brace",
                 " {0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}", kZero},
        ReadCase{"text_after_brace_ignored",
                 "{0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb} trailing", kOneToEleven},
        ReadCase{"long_first_number_saturates",
                 "{0x123456789, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}",
                 make_guid(0xFFFFFFFF, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11})},
        ReadCase{"five_digit_second_number_keeps_last_four",
                 "{0x1, 0x12345, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}",
                 make_guid(1, 0x2345, 3, {4, 5, 6, 7, 8, 9, 10, 11})},
        ReadCase{"last_byte_keeps_low_eight_bits",
                 "{0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0x1ff}",
                 make_guid(1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 0xff})},
        ReadCase{"minus_one_is_all_ones", "{-1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}",
                 make_guid(0xFFFFFFFF, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11})},
        ReadCase{"unreadable_number_is_zero_and_skips_two",
                 "{0x1, zz0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}",
                 make_guid(1, 0, 3, {4, 5, 6, 7, 8, 9, 10, 11})},
        ReadCase{"text_ending_inside_separator", "{0x1,", kZero}, ReadCase{"empty_text", "", kZero},
        ReadCase{"lone_brace", "{", kZero}, ReadCase{"null_text", nullptr, kZero}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

} // namespace
