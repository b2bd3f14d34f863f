#include "core/trend_thread.h"
#include "platform/fake_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

core::ChannelDescription archivedChannel(double low, double high, int archived = 1)
{
    core::ChannelDescription d;
    d.scaleLow = low;
    d.scaleHigh = high;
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
    EXPECT_EQ(passAt(23, 59, 59), 1);
    EXPECT_EQ(core::trendValue(table.at(0), 86399), 50.0);

    // 86400 / 7 = 12342 slots cover up to 23:59:53; the five seconds after have no slot.
    table.load({archivedChannel(0, 200)}, 7);
    ASSERT_EQ(table.at(0).trend.size(), 12342u);
    table.at(0).value = 100;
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
    EXPECT_EQ(passAt(0, 0, 0), 8);
    EXPECT_EQ(core::trendValue(table.at(0), 0), 125.0);
    EXPECT_EQ(core::trendValue(table.at(1), 0), 75.0);
    EXPECT_TRUE(table.at(2).trend.empty());
    EXPECT_EQ(table.at(3).trend.value(0), core::kNoValue); // the marker itself, read as no value
    EXPECT_TRUE(std::isnan(core::trendValue(table.at(3), 0)));
    EXPECT_EQ(core::trendValue(table.at(4), 0), 0.0);
}

} // namespace

// With modbus polling the thread sleeps until the pollers' round or a
// set-point hand-over; each must reach the trend without waiting for a timer
// (the poll period here is an hour, and so is the slot).
TEST_F(TrendTest, WithModbusPollingARoundAndAHandOverReachTheTrend)
{
    core::ChannelDescription setpoint = archivedChannel(0, 200);
    setpoint.measured = 0;
    table.load({archivedChannel(0, 200), setpoint}, 3600);
    table.news().begin(1, std::chrono::hours(1));
    clock.set(2026, 2, 28, 13, 45, 30);
    const std::size_t slot = 13;
    table.at(0).value = 50;
    table.at(1).value = 20;
    auto reads = [&](int channel, double percent) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (core::trendValue(table.at(channel), slot) != percent
            || core::trendValue(table.at(channel), slot + 1) != percent) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    std::jthread worker([&](std::stop_token stop) { core::TrendThread(table, clock).run(stop); });
    ASSERT_TRUE(reads(0, 25.0)); // the first pass
    table.at(0).value = 100;
    table.news().cycleEnded(0);
    EXPECT_TRUE(reads(0, 50.0)) << "the round";
    table.handOverSetpoint(1, 150);
    EXPECT_TRUE(reads(1, 75.0)) << "the hand-over";
}

// With modbus polling and no round at all (pollers held up), every slot is
// still filled before it begins: the present one is never left empty.
TEST_F(TrendTest, WithModbusPollingTheSlotAfterTheNextIsFilledWithoutARound)
{
    table.load({archivedChannel(0, 200)}, 1);
    table.news().begin(1, std::chrono::hours(1));
    table.at(0).value = 50;
    clock.set(2026, 2, 28, 13, 45, 30, 500);
    const std::size_t slot = 13 * 3600 + 45 * 60 + 30;
    auto filled = [&](std::size_t s) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (core::trendValue(table.at(0), s) != 25.0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    std::jthread worker([&](std::stop_token stop) { core::TrendThread(table, clock).run(stop); });
    ASSERT_TRUE(filled(slot + 1)); // the first pass: this slot and the next
    // The next slot comes; the thread, asleep until before it ends, fills the one after.
    clock.set(2026, 2, 28, 13, 45, 31, 200);
    EXPECT_TRUE(filled(slot + 2));
}
