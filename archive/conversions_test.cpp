#include "archive/conversions.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

using namespace archive;

namespace {

// Values as they come back from a day file: stored as 32-bit floats.
double stored(double v)
{
    return static_cast<float>(v);
}

} // namespace

TEST(Conversions, RoundDecimalsRoundsOnlyAboveOneHalf)
{
    struct Case {
        double x;
        int n;
        double expected;
    };
    const Case cases[] = {
        {12.346, 2, 12.35},
        {12.344, 2, 12.344},  // unrounded, not 12.34
        {-12.346, 2, -12.346}, // negative values come back unchanged
        {12.75, 1, 12.75},    // exactly one half: unchanged
        {12.875, 1, 12.9},
        {11111, 0, 11111},
        {0.6, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(roundDecimals(c.x, c.n), c.expected);
    }
}

TEST(Conversions, ReloadRoundsBeforeTheSignReaderAfter)
{
    struct Case {
        double low, high;
        int decimals;
        double v;
        double reload;
        double analog;
    };
    const Case cases[] = {
        {0, 100, 0, 11111, 11111, 11111},         // the marker, like any value
        {0, 100, 2, 12.346, 12.35, 12.35},
        {0, 100, 2, 12.344, stored(12.344), stored(12.344)},
        {0, 200, 0, 50, 25, 25},
        {200, 0, 0, 50, 75, 75},
        {100, 0, 0, 25, 75, 75},                  // -75 not rounded, then negated
        {100, 0, 1, 12.625, 87.375, 87.4},        // the two orders part here
        {0, 100, 1, 12.875, 12.9, 12.9},
        {0, 100, 1, 12.75, 12.75, 12.75},
        {5, 5, 1, 7, 0, 0},                       // an empty range gives 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " v=" << c.v);
        const auto d = static_cast<std::int8_t>(c.decimals);
        EXPECT_DOUBLE_EQ(reloadEntry(c.low, c.high, d, stored(c.v)), c.reload);
        EXPECT_DOUBLE_EQ(analogLineEntry(c.low, c.high, d, stored(c.v)), c.analog);
    }
}

TEST(Conversions, DiscreteIsOnAboveZero)
{
    EXPECT_EQ(discreteLineEntry(0.0), 0.0);
    EXPECT_EQ(discreteLineEntry(1.0), 1.0);
    EXPECT_EQ(discreteLineEntry(-1.0), 0.0);
    EXPECT_EQ(discreteLineEntry(11111.0), 1.0);
}

TEST(Conversions, ManyAtOnceMatchTheSingleValueFormsBitForBit)
{
    std::vector<float> in;
    for (float v : {0.0f, -0.0f, 12.625f, 12.75f, 12.875f, 11111.0f, -1.0f, 1e30f, -1e30f, 4.5e15f})
        in.push_back(v);
    std::uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        x = x * 1664525u + 1013904223u; // a plain LCG: any spread of values will do
        in.push_back(static_cast<float>(static_cast<std::int32_t>(x)) / 1.0e6f);
    }
    const std::size_t stride = 3;
    std::vector<float> strided(in.size() * stride, 7.0f);
    for (std::size_t i = 0; i < in.size(); ++i)
        strided[i * stride] = in[i];

    struct Range {
        double low, high;
        int decimals;
    };
    for (const Range r : {Range{0, 100, 1}, Range{100, 0, 2}, Range{-50, 50, 0}, Range{100, 0, 0}, Range{5, 5, 1}, Range{0, 200, 3}}) {
        SCOPED_TRACE(testing::Message() << r.low << ".." << r.high << "/" << r.decimals);
        const StoredValueConversion c(r.low, r.high, static_cast<std::int8_t>(r.decimals));
        std::vector<double> reload(in.size()), analog(in.size());
        c.reloadEntries(strided.data(), stride, in.size(), reload.data());
        c.analogLineEntries(strided.data(), stride, in.size(), analog.data());
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(reload[i]), std::bit_cast<std::uint64_t>(c.reloadEntry(in[i]))) << in[i];
            ASSERT_EQ(std::bit_cast<std::uint64_t>(analog[i]), std::bit_cast<std::uint64_t>(c.analogLineEntry(in[i]))) << in[i];
        }
    }
}
