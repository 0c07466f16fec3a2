// Decimal and hexadecimal numbers read from 16-bit text.
#include "tamblirox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Value-parameterised tests take each table row, a text and the number it must read as, and pass
// the text through a pointer cast to utoi or xtoi. The tables pin down the edges: leading spaces
// are skipped but a tab is not, reading stops at the first unit that is not a digit, and a number
// too large for 32 bits reads as 0xFFFFFFFF.
struct NumberCase {
    const char16_t *text;
    uint32_t expected;
};

const uint16_t *units(const char16_t *text) {
    return reinterpret_cast<const uint16_t *>(text);
}

class DecimalParsing : public testing::TestWithParam<NumberCase> {};
class HexParsing : public testing::TestWithParam<NumberCase> {};

TEST_P(DecimalParsing, reads_as_expected) {
    EXPECT_EQ(utoi(units(GetParam().text)), GetParam().expected);
}

TEST_P(HexParsing, reads_as_expected) {
    EXPECT_EQ(xtoi(units(GetParam().text)), GetParam().expected);
}

// 4294967295 is the largest value that fits, so one more, or one more digit, must saturate instead
// of wrapping to a small number.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalParsing,
    testing::Values(NumberCase{u"  42abc", 42}, NumberCase{u"\t42", 0}, NumberCase{u"-5", 0},
                    NumberCase{u"+5", 0}, NumberCase{u"", 0}, NumberCase{u"0042", 42},
                    NumberCase{u"4294967295", 4294967295u}, NumberCase{u"4294967296", 0xFFFFFFFFu},
                    NumberCase{u"42949672950", 0xFFFFFFFFu}, NumberCase{u"429496729", 429496729u}));

// The limit is on the value, not the digit count: 0x000000001 has nine digits and reads as 1,
// while 100000000 saturates. Only one x is skipped, so 0xx1 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexParsing,
    testing::Values(NumberCase{u"0x1F", 31}, NumberCase{u"  00ff", 255}, NumberCase{u"X10", 16},
                    NumberCase{u"FFFFFFFF", 0xFFFFFFFFu}, NumberCase{u"100000000", 0xFFFFFFFFu},
                    NumberCase{u"0x000000001", 1}, NumberCase{u"0x", 0}, NumberCase{u"g1", 0},
                    NumberCase{u"1g", 1}, NumberCase{u"0xx1", 0}, NumberCase{u"\t1", 0},
                    NumberCase{u"", 0}));

TEST(NumberParsing, null_text_gives_zero) {
    EXPECT_EQ(utoi(nullptr), 0u);
    EXPECT_EQ(xtoi(nullptr), 0u);
}

} // namespace
