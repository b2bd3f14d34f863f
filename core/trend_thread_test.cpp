/*
 * Checks which trend slots a single pass fills and with what percentage. Each test loads a table
 * with a chosen period, stores values by hand, sets a fake clock and calls pass() directly, so no
 * thread runs and nothing depends on real time.
 */
#include "core/trend_thread.h"
#include "platform/fake_clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

core::ChannelDescription archivedChannel(double low, double high, int archived = 1)
{
    core::ChannelDescription d;
    d.scaleLow = low;
    d.scaleHigh = high;
    // With 0 here the channel gets no trend buffer and the pass skips it.
    d.archived = archived;
    d.measured = 1;
    d.kind = 'a';
    return d;
}

class TrendTest : public ::testing::Test {
protected:
    int passAt(int h, int m, int s)
    {
        clock.set(2026, 2, 28, h, m, s);
        // A new TrendThread each time is enough, because everything that lasts between passes is
        // in the table.
        return core::TrendThread(table, clock).pass();
    }
    platform::FakeClock clock;
    core::ChannelTable table;
};

TEST_F(TrendTest, PresentSlotAndTheNextTakeThePercentage)
{
    table.load({archivedChannel(0, 200)}, 1);
    table.at(0).value = 50;
    EXPECT_EQ(passAt(13, 45, 30), 2);
    const auto& t = table.at(0);
    // 13:45:30 is second 49530 of the day, and 50 in a range of 0 to 200 is 25 %.
    EXPECT_EQ(core::trendValue(t, 49530), 25.0);
    EXPECT_EQ(core::trendValue(t, 49531), 25.0);
    // Slots never filled hold no value.
    EXPECT_TRUE(std::isnan(core::trendValue(t, 49529)));
    EXPECT_TRUE(std::isnan(core::trendValue(t, 49532)));
}

TEST_F(TrendTest, SlotChangesWithThePeriod)
{
    table.load({archivedChannel(0, 200)}, 60);
    ASSERT_EQ(table.at(0).trend.size(), 1440u);
    table.at(0).value = 50;
    passAt(0, 0, 59);
    table.at(0).value = 100;
    // Second 59 / 60 gives slot 0, with slot 1 filled ahead; second 60 gives slot 1, so the early
    // 25 % there is replaced by 50 %.
    passAt(0, 1, 0);
    const auto& t = table.at(0);
    EXPECT_EQ(core::trendValue(t, 0), 25.0);
    EXPECT_EQ(core::trendValue(t, 1), 50.0);
    EXPECT_EQ(core::trendValue(t, 2), 50.0);
}

TEST_F(TrendTest, NothingIsWrittenPastTheLastSlot)
{
    table.load({archivedChannel(0, 200)}, 1);
    table.at(0).value = 100;
    // Second 86399 is the last slot, so there is no next one to fill and the count is 1.
    EXPECT_EQ(passAt(23, 59, 59), 1);
    EXPECT_EQ(core::trendValue(table.at(0), 86399), 50.0);

    // 86400 / 7 = 12342 slots cover up to 23:59:53; the five seconds after have no slot.
    table.load({archivedChannel(0, 200)}, 7);
    ASSERT_EQ(table.at(0).trend.size(), 12342u);
    table.at(0).value = 100;
    // 86398 / 7 gives slot 12342, one past the end; 86393 / 7 gives 12341, the last.
    EXPECT_EQ(passAt(23, 59, 58), 0);
    EXPECT_EQ(passAt(23, 59, 53), 1);
    EXPECT_EQ(core::trendValue(table.at(0), 12341), 50.0);
}

TEST_F(TrendTest, PercentageOfEveryRangeAndNoValue)
{
    table.load({archivedChannel(0, 200), archivedChannel(100, 0), archivedChannel(0, 200, 0),
                   archivedChannel(0, 200), archivedChannel(5, 5)},
        1);
    table.at(0).value = 250;
    table.at(1).value = 25;
    table.at(2).value = 50;
    // channel 3 keeps the no-value marker
    table.at(4).value = 7;
    // Four archived channels with two slots each; the third channel adds nothing.
    EXPECT_EQ(passAt(0, 0, 0), 8);
    // Values outside the range are not clamped: 250 of 200 reads 125 %.
    EXPECT_EQ(core::trendValue(table.at(0), 0), 125.0);
    // A reversed range works too: (25 - 100) / (0 - 100) is 75 %.
    EXPECT_EQ(core::trendValue(table.at(1), 0), 75.0);
    EXPECT_TRUE(table.at(2).trend.empty());
    EXPECT_EQ(table.at(3).trend.value(0), core::kNoValue); // the marker itself, read as no value
    EXPECT_TRUE(std::isnan(core::trendValue(table.at(3), 0)));
    EXPECT_EQ(core::trendValue(table.at(4), 0), 0.0);
}

} // namespace
