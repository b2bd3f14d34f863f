/*
 * Checks an archive page's time windows, keys, cursor slots and refresh outcomes as plain
 * calculations. Each test builds the logic from a discrete flag, a period in seconds and a span in
 * minutes, and passes the current time in as a value, so no clock matters. Times are doubles
 * counting days.
 */
#include "archive/archive_page_logic.h"

#include "trends/ole_date.h"

#include <gtest/gtest.h>

namespace archive {
namespace {

using trends::kOneMinute;
using trends::toOleDate;
// One millisecond as a fraction of a day; sums of day fractions carry rounding errors, so times
// are compared within it.
constexpr double kMs = 1.0 / 86400000.0;

TEST(ArchivePageLogic, WindowsOfTwoHourSpan)
{
    const ArchivePageLogic logic(false, 1, 120);
    const double now = toOleDate(2026, 3, 5, 10, 30, 0);
    // Half the span lies on each side of now: 120 minutes around 10:30 give 9:30 to 11:30.
    const TimeWindow opening = logic.openingWindow(now);
    EXPECT_NEAR(opening.start, toOleDate(2026, 3, 5, 9, 30, 0), kMs);
    EXPECT_NEAR(opening.end, toOleDate(2026, 3, 5, 11, 30, 0), kMs);
    EXPECT_DOUBLE_EQ(logic.openingLineOrigin(opening), toOleDate(2026, 3, 5));
    // Counted from midnight, not from the window's start: 10.5 hours × 3600 at one slot per
    // second.
    EXPECT_EQ(logic.openingPointCount(now), 37800);

    const TimeWindow day = logic.dayWindow({2026, 2, 28});
    EXPECT_NEAR(day.start, toOleDate(2026, 2, 28), kMs);
    EXPECT_NEAR(day.end, toOleDate(2026, 2, 28, 2, 0, 0), kMs);

    const auto end = logic.keyPressed(trends::key::kEnd, day, now);
    // Must stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(end.window);
    EXPECT_EQ(*end.window, opening);
    EXPECT_FALSE(end.valueRange); // End leaves the value axis alone
    EXPECT_TRUE(logic.keyPressed(trends::key::kHome, day, now).plotDay);
    EXPECT_FALSE(logic.keyPressed(trends::key::kLeft, day, now).window);
}

TEST(ArchivePageLogic, PlusAndMinusChangeTheWindowBySpans)
{
    const ArchivePageLogic analog(false, 1, 60);
    const ArchivePageLogic discrete(true, 1, 60);
    const double now = toOleDate(2026, 3, 5, 12, 0, 0);
    const double m = toOleDate(2026, 3, 5, 8, 0, 0);
    const TimeWindow one{m - 30 * kOneMinute, m + 30 * kOneMinute};

    // Each end moves in by 30 minutes, so the hour closes to zero width at 8:00; the second minus
    // opens the full hour again.
    const auto narrow = analog.keyPressed(trends::key::kPadMinus, one, now);
    EXPECT_NEAR(narrow.window->start, m, kMs);
    EXPECT_NEAR(narrow.window->end, m, kMs);
    const auto again = analog.keyPressed(trends::key::kPadMinus, *narrow.window, now);
    EXPECT_NEAR(again.window->start, m - 30 * kOneMinute, kMs);
    EXPECT_NEAR(again.window->end, m + 30 * kOneMinute, kMs);
    EXPECT_EQ(again.valueRange, trends::kAnalogValueRange);

    // Here each end moves out by 30 minutes: 7:30 to 8:30 becomes 7:00 to 9:00.
    const auto wide = discrete.keyPressed(trends::key::kPadPlus, one, now);
    EXPECT_NEAR(wide.window->start, m - 60 * kOneMinute, kMs);
    EXPECT_NEAR(wide.window->end, m + 60 * kOneMinute, kMs);
    EXPECT_EQ(wide.valueRange, trends::kDiscreteValueRange);
    EXPECT_EQ(discrete.dayValueRange(), (ValueRange{-2, 16}));
    EXPECT_EQ(analog.dayValueRange(), (ValueRange{-5, 105}));
}

TEST(ArchivePageLogic, CursorSlotCountsOnlyTheTimeOfDay)
{
    struct Case {
        double t;
        int period, slot;
    };
    const double day = toOleDate(2026, 3, 5);
    // Whole days drop out and the division rounds down: 25:30 is 1:30, or 5400 s, and 65 s at
    // period 10 gives slot 6. A second before midnight lands in the previous day's last slot.
    const Case cases[] = {
        {day + 25.5 / 24, 1, 5400},   // 25:30 of the chosen day
        {day + 25.5 / 24, 10, 540},
        {day + 65 * trends::kOneSecond, 10, 6},
        {day - trends::kOneSecond, 1, 86399},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchivePageLogic(false, c.period, 60).cursorSlot(c.t), c.slot) << c.slot;
    // Unlike the slot, the header keeps the day that 25:30 runs over into.
    EXPECT_EQ(trends::cursorHeaderText(trends::fromOleDate(day + 25.5 / 24)), "Дата : 06-03-2026  01:30:00");
}

TEST(ArchivePageLogic, WhatARefreshEndsWith)
{
    struct Case {
        ReadResult result;
        bool discrete;
        const char* message;
        bool draw;
    };
    // NoFile is listed for both kinds because the same message comes with drawing on an analog
    // page and without it on a discrete one.
    const Case cases[] = {
        {ReadResult::FromTrends, false, "", true},
        {ReadResult::FromFile, true, "", true},
        {ReadResult::NoFile, false, "Архивный файл не найден", true},
        {ReadResult::NoFile, true, "Архивный файл не найден", false},
        {ReadResult::NotOpenable, true, kArchiveFileBusyText, false},
        {ReadResult::TooShort, true, kArchiveFileShortText, true},
        {ReadResult::Busy, false, "", false},
    };
    for (const Case& c : cases) {
        const auto outcome = ArchivePageLogic(c.discrete, 1, 60).afterRead(c.result);
        EXPECT_EQ(outcome.message, c.message) << static_cast<int>(c.result) << c.discrete;
        EXPECT_EQ(outcome.draw, c.draw) << static_cast<int>(c.result) << c.discrete;
    }
    EXPECT_TRUE(ArchivePageLogic(false, 1, 60).drawsAtRefresh());
    EXPECT_FALSE(ArchivePageLogic(true, 1, 60).drawsAtRefresh());
}

} // namespace
} // namespace archive
