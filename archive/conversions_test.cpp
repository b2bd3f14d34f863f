/*
 * Checks the conversions against worked percentages, against core::percentOfRange and against each
 * other. Inputs pass through a 32-bit float first, since that is the precision a day file keeps.
 * The last test holds the many-value form to the single-value one, so a change to the arithmetic
 * of either has to be made in both.
 */
#include "archive/conversions.h"

#include "core/channel_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

using namespace archive;

namespace {

// Values as they come back from a day file: stored as 32-bit floats.
double stored(double v)
{
    return static_cast<float>(v);
}

} // namespace

TEST(Conversions, StoredValuesBecomeThePercentTheTrendThreadWouldStore)
{
    struct Case {
        double low, high;
        double v;
        double entry;
    };
    const Case cases[] = {
        {0, 200, 50, 25},
        {200, 0, 50, 75},
        {100, 0, 25, 75},
        {0, 1000, 687, 68.7},          // not rounded to the channel's decimals
        {100, 0, 12.625, 87.375},
        {0, 100, 12.875, 12.875},
        {-50, 50, -60, -10},           // outside the range: not clipped
        {5, 5, 7, 0},                  // an empty range gives 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " v=" << c.v);
        const double e = storedValueEntry(c.low, c.high, stored(c.v));
        // The tolerance is for the decimal figures in the table, such as 68.7, which a double
        // cannot hold exactly; the comparison with percentOfRange below allows no difference.
        EXPECT_NEAR(e, c.entry, 1e-4);
        EXPECT_EQ(e, core::percentOfRange(c.low, c.high, stored(c.v)));
    }
}

TEST(Conversions, UnwrittenSlotIsNoValue)
{
    for (const auto& [low, high] : {std::pair{0.0, 100.0}, std::pair{100.0, 0.0}, std::pair{5.0, 5.0}})
        EXPECT_TRUE(std::isnan(storedValueEntry(low, high, 11111.0))) << low << ".." << high;
    EXPECT_TRUE(std::isnan(discreteLineEntry(11111.0)));
}

TEST(Conversions, DiscreteIsOnAboveZero)
{
    EXPECT_EQ(discreteLineEntry(0.0), 0.0);
    EXPECT_EQ(discreteLineEntry(1.0), 1.0);
    EXPECT_EQ(discreteLineEntry(-1.0), 0.0);
    // One below the marker is still an ordinary value.
    EXPECT_EQ(discreteLineEntry(11110.0), 1.0);
}

TEST(Conversions, ManyAtOnceMatchTheSingleValueFormBitForBit)
{
    std::vector<float> in;
    for (float v : {0.0f, -0.0f, 12.625f, 12.75f, 12.875f, 11111.0f, 11110.0f, -1.0f, 1e30f, -1e30f, 4.5e15f})
        in.push_back(v);
    std::uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        x = x * 1664525u + 1013904223u; // a plain LCG: any spread of values will do
        // Seven is odd, so the markers fall on even and odd positions in turn and reach both
        // halves of a vector pair.
        in.push_back(i % 7 == 0 ? 11111.0f : static_cast<float>(static_cast<std::int32_t>(x)) / 1.0e6f);
    }
    const std::size_t stride = 3;
    // The filler 7 between the values makes a wrong stride show up as a wrong result.
    std::vector<float> strided(in.size() * stride, 7.0f);
    for (std::size_t i = 0; i < in.size(); ++i)
        strided[i * stride] = in[i];

    for (const auto& [low, high] : {std::pair{0.0, 100.0}, std::pair{100.0, 0.0}, std::pair{-50.0, 50.0}, std::pair{5.0, 5.0}}) {
        SCOPED_TRACE(testing::Message() << low << ".." << high);
        const StoredValueConversion c(low, high);
        std::vector<double> out(in.size());
        c.entries(strided.data(), stride, in.size(), out.data());
        // Bits are compared because NaN never equals itself and 0.0 equals -0.0.
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(c.entry(in[i]))) << in[i];
    }
}
