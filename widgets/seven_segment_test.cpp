#include "widgets/seven_segment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace indicators {
namespace {

TEST(SevenSegment, DigitPatternsUseBitZeroForSegmentA)
{
    // a = top … g = middle: "1" is b and c, "7" is a, b and c, "8" all seven.
    EXPECT_EQ(kDigitSegments[1], 0b0000110);
    EXPECT_EQ(kDigitSegments[7], 0b0000111);
    EXPECT_EQ(kDigitSegments[8], 0b1111111);
    EXPECT_EQ(kDigitSegments[0], 0b0111111);
    EXPECT_EQ(kMinusSegments, 0b1000000);
}

TEST(SevenSegment, NumbersOnCells)
{
    struct Case {
        double v;
        int decimals;
        int cells;
        const char* shown;
    };
    const Case cases[] = {
        {12.346, 2, 6, "  12.35"},
        {12.0, 2, 6, "  12.00"},
        {0.5, 3, 6, "  0.500"},
        {-5.5, 1, 6, "   -5.5"},
        {-0.001, 2, 6, "   0.00"}, // rounds to zero: no sign
        {11111.0, 0, 6, " 11111"},
        {11111.0, 2, 6, "11111.0"}, // too wide: a decimal is dropped
        {11111.0, 3, 5, "11111"},
        {999.96, 1, 4, "1000"},
        {-99999.0, 0, 6, "-99999"},
        {-100000.0, 0, 6, "------"}, // whole part too wide: dashes
        {1234567.0, 2, 6, "------"},
        {std::nan(""), 1, 4, "----"},
        {INFINITY, 0, 4, "----"},
        {3.7, -1, 4, "   4"}, // negative decimals count as none
    };
    for (const Case& c : cases)
        EXPECT_EQ(cellsText(numberCells(c.v, c.decimals, c.cells)), c.shown) << c.v << " / " << c.decimals;
}

} // namespace
} // namespace indicators
