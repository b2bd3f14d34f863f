/*
 * Checks the channel table without any file: descriptions are built in memory, loaded, and read
 * back through the table's accessors. A second load on the same table shows that nothing of the
 * first one remains. The percent calculation is checked on plain numbers.
 */
#include "core/channel_table.h"

#include <gtest/gtest.h>

using namespace core;

namespace {

ChannelDescription channel(int archived, double low = 0, double high = 100)
{
    ChannelDescription d;
    d.code = "P" + std::to_string(archived);
    d.archived = archived;
    d.scaleLow = low;
    d.scaleHigh = high;
    d.measured = 1;
    d.kind = 'a';
    return d;
}

} // namespace

TEST(ChannelTable, LoadSetsFreshRunTimeState)
{
    ChannelTable t;
    EXPECT_EQ(t.lastIndex(), -1);
    t.load({channel(1), channel(0), channel(1)}, 1);
    EXPECT_EQ(t.lastIndex(), 2);
    EXPECT_EQ(t.count(), 3);
    for (int i = 0; i < 3; ++i) {
        // A loaded channel has no value yet, and written is 1, so no set-point is pending.
        EXPECT_EQ(t.at(i).currentValue(), kNoValue);
        EXPECT_EQ(t.at(i).written.load(), 1);
    }
    EXPECT_EQ(t.at(0).trend.size(), 86400u);
    EXPECT_TRUE(t.at(1).trend.empty());
    EXPECT_EQ(t.archivedChannels(), (std::vector<int>{0, 2}));
    EXPECT_FALSE(t.contains(3));
    // An index past the loaded channels can still be read and gives an empty record.
    EXPECT_TRUE(t.at(3).code.empty());

    t.load({}, 1);
    EXPECT_EQ(t.lastIndex(), -1);
    EXPECT_TRUE(t.at(0).trend.empty());
    EXPECT_TRUE(t.archivedChannels().empty());
}

TEST(ChannelTable, TrendSizeFollowsThePeriod)
{
    struct Case {
        int tPeriod;
        std::size_t entries;
    };
    // Whole-number division of 86400 by the period: 7 gives 12342, the remainder dropped. Periods
    // of 0 and below count as 1.
    const Case cases[] = {{1, 86400}, {10, 8640}, {7, 12342}, {30, 2880}, {86400, 1}, {100000, 0}, {0, 86400}, {-5, 86400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tPeriod);
        ChannelTable t;
        t.load({channel(1)}, c.tPeriod);
        EXPECT_EQ(t.at(0).trend.size(), c.entries);
        EXPECT_EQ(static_cast<std::size_t>(t.trendSlots()), c.entries);
    }
}

TEST(ChannelTable, AtMostTheSlotCountIsLoaded)
{
    // 250 has to be at least kChannelSlots for the limit to show.
    std::vector<ChannelDescription> many(250, channel(0));
    ChannelTable t;
    t.load(many, 1);
    EXPECT_EQ(t.lastIndex(), kChannelSlots - 1);
}

TEST(PercentOfRange, NormalInvertedAndEmptyRanges)
{
    struct Case {
        double low, high, v, percent;
    };
    // 100 * (v - low) / (high - low), not clamped to 0..100; an empty range gives 0 instead of a
    // division by zero.
    const Case cases[] = {
        {0, 100, 25, 25},   {0, 250, 125, 50},  {100, 0, 25, 75},
        {100, 0, 120, -20}, {0, 100, 11111, 11111}, {-50, 50, 0, 50},
        {5, 5, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_DOUBLE_EQ(percentOfRange(c.low, c.high, c.v), c.percent);
    }
}
