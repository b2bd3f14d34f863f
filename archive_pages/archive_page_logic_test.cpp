/*
 * Checks the page decisions with fixed dates, without widgets, files or a real clock. Each test
 * builds its own ArchivePageLogic, so the tests share no state and can run in any order. Expected
 * windows are written as calendar times and compared within a tolerance, while slots, value ranges
 * and messages must match exactly. Where many inputs go through one method, a table of cases
 * drives a loop.
 */
#include "archive_pages/archive_page_logic.h"

#include "widgets/ole_date.h"

#include <gtest/gtest.h>

namespace archive {
namespace {

using trends::kOneMinute;
using trends::toOleDate;
// One millisecond in days. Sums of day fractions in doubles carry rounding errors, so window ends
// are compared within this.
constexpr double kMs = 1.0 / 86400000.0;

TEST(ArchivePageLogic, WindowsOfTwoHourSpan)
{
    const ArchivePageLogic logic(false, 1, 120);
    const double now = toOleDate(2026, 3, 5, 10, 30, 0);
    const TimeWindow opening = logic.openingWindow(now);
    EXPECT_NEAR(opening.start, toOleDate(2026, 3, 5, 9, 30, 0), kMs);
    EXPECT_NEAR(opening.end, toOleDate(2026, 3, 5, 11, 30, 0), kMs);

    const TimeWindow day = logic.dayWindow({2026, 2, 28});
    EXPECT_NEAR(day.start, toOleDate(2026, 2, 28), kMs);
    EXPECT_NEAR(day.end, toOleDate(2026, 2, 28, 2, 0, 0), kMs);

    // End: the span around the present time of day, on the chosen day.
    const auto end = logic.keyPressed(trends::key::kEnd, day, now, {2026, 3, 5});
    // Stops the test here when there is no window, since the next line dereferences the optional.
    ASSERT_TRUE(end.window);
    // Exact equality is expected because both windows come from the same calculation with the same
    // midnight and the same time.
    EXPECT_EQ(*end.window, opening);
    EXPECT_FALSE(end.valueRange); // End leaves the value axis alone
    const auto endOnAnotherDay = logic.keyPressed(trends::key::kEnd, day, now, {2026, 2, 28});
    // Only the time of day of now is used: 10:30 less half the span is 9:30, on the chosen day.
    EXPECT_NEAR(endOnAnotherDay.window->start, toOleDate(2026, 2, 28, 9, 30, 0), kMs);
    EXPECT_TRUE(logic.keyPressed(trends::key::kHome, day, now, {2026, 2, 28}).plotDay);
    // A key without a case leaves the plan empty.
    EXPECT_FALSE(logic.keyPressed(trends::key::kLeft, day, now, {2026, 2, 28}).window);
}

// The rows of a day or more take the early return that starts at midnight. The two-hour rows cover
// both limits and the free middle: 00:20 would start at 23:20 of the day before and is moved to
// 00:00, 23:30 would start at 22:30 and is moved to 22:00, and 12:00 stays centred.
TEST(ArchivePageLogic, OpeningWindowLiesOnToday)
{
    struct Case {
        int spanMinutes;
        int hour, minute;
        int startHour, startMinute; // of today
        double width;               // in days
    };
    const Case cases[] = {
        {24 * 60, 15, 0, 0, 0, 1.0},     // a day's span in the afternoon: the whole of today
        {24 * 60, 0, 10, 0, 0, 1.0},
        {48 * 60, 12, 0, 0, 0, 2.0},
        {120, 0, 20, 0, 0, 120.0 / 1440}, // early: from midnight
        {120, 23, 30, 22, 0, 120.0 / 1440}, // late: up to the next midnight
        {120, 12, 0, 11, 0, 120.0 / 1440},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as the checks sit in a loop.
        SCOPED_TRACE(testing::Message() << c.spanMinutes << " min at " << c.hour << ":" << c.minute);
        const TimeWindow w = ArchivePageLogic(false, 1, c.spanMinutes).openingWindow(toOleDate(2026, 3, 5, c.hour, c.minute, 0));
        EXPECT_NEAR(w.start, toOleDate(2026, 3, 5, c.startHour, c.startMinute, 0), kMs);
        EXPECT_NEAR(w.end - w.start, c.width, kMs);
    }
}

TEST(ArchivePageLogic, CursorGoesOntoTheChosenDay)
{
    const ArchivePageLogic logic(false, 1, 120);
    // The window is 00:00 to 02:00, so 1:15 is kept, while 10:00 falls outside and gives 1:00.
    const TimeWindow day = logic.dayWindow({2026, 2, 28});
    // Its time of day when inside the window, else the window's middle.
    EXPECT_NEAR(ArchivePageLogic::cursorOnDay(toOleDate(2026, 3, 5, 1, 15, 0), {2026, 2, 28}, day),
                toOleDate(2026, 2, 28, 1, 15, 0), kMs);
    EXPECT_NEAR(ArchivePageLogic::cursorOnDay(toOleDate(2026, 3, 5, 10, 0, 0), {2026, 2, 28}, day),
                toOleDate(2026, 2, 28, 1, 0, 0), kMs);
}

// The window starts exactly one span wide, 7:30 to 8:30, which makes the narrowing reach zero
// width and then cross.
TEST(ArchivePageLogic, PlusAndMinusChangeTheWindowBySpans)
{
    const ArchivePageLogic analog(false, 1, 60);
    const ArchivePageLogic discrete(true, 1, 60);
    const double now = toOleDate(2026, 3, 5, 12, 0, 0);
    const double m = toOleDate(2026, 3, 5, 8, 0, 0);
    const TimeWindow one{m - 30 * kOneMinute, m + 30 * kOneMinute};

    // Each end moves 30 minutes inwards, so both meet at 8:00.
    const auto narrow = analog.keyPressed(trends::key::kPadMinus, one, now, {2026, 3, 5});
    EXPECT_NEAR(narrow.window->start, m, kMs);
    EXPECT_NEAR(narrow.window->end, m, kMs);
    // From zero width the ends pass each other to 8:30 and 7:30; the exchange puts them back in
    // ascending order.
    const auto again = analog.keyPressed(trends::key::kPadMinus, *narrow.window, now, {2026, 3, 5});
    EXPECT_NEAR(again.window->start, m - 30 * kOneMinute, kMs);
    EXPECT_NEAR(again.window->end, m + 30 * kOneMinute, kMs);
    EXPECT_EQ(again.valueRange, trends::kAnalogValueRange);

    // Half a span is added at each end: 7:00 to 9:00, two spans wide.
    const auto wide = discrete.keyPressed(trends::key::kPadPlus, one, now, {2026, 3, 5});
    EXPECT_NEAR(wide.window->start, m - 60 * kOneMinute, kMs);
    EXPECT_NEAR(wide.window->end, m + 60 * kOneMinute, kMs);
    EXPECT_EQ(wide.valueRange, trends::kDiscreteValueRange);
    // The limits are written out as numbers here, so a changed constant fails the test.
    EXPECT_EQ(discrete.dayValueRange(), (ValueRange{-2, 16}));
    EXPECT_EQ(analog.dayValueRange(), (ValueRange{-5, 105}));
}

// A moment past midnight or before the day still gives a slot from its own clock time. 65 seconds
// at a period of 10 lie in slot 6, as the division rounds down, and one second before midnight is
// slot 86399.
TEST(ArchivePageLogic, CursorSlotCountsOnlyTheTimeOfDay)
{
    struct Case {
        double t;
        int period, slot;
    };
    const double day = toOleDate(2026, 3, 5);
    const Case cases[] = {
        {day + 25.5 / 24, 1, 5400},   // 25:30 of the chosen day
        {day + 25.5 / 24, 10, 540},
        {day + 65 * trends::kOneSecond, 10, 6},
        {day - trends::kOneSecond, 1, 86399},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchivePageLogic(false, c.period, 60).cursorSlot(c.t), c.slot) << c.slot;
    // The header, unlike the slot, does follow the date: 25.5 hours after the start of 5 March
    // reads as 01:30 on 6 March.
    EXPECT_EQ(trends::cursorHeaderText(trends::fromOleDate(day + 25.5 / 24)), "Дата : 06-03-2026  01:30:00");
}

// Goes through the read results for both page kinds where a missing file is concerned, as the kind
// must not change the outcome. Busy is the one result that must not draw.
TEST(ArchivePageLogic, WhatARefreshEndsWith)
{
    struct Case {
        ReadResult result;
        bool discrete;
        const char* message;
        bool draw;
    };
    const Case cases[] = {
        {ReadResult::FromTrends, false, "", true},
        {ReadResult::FromFile, true, "", true},
        {ReadResult::NoFile, false, "Архивный файл не найден", true},
        {ReadResult::NoFile, true, "Архивный файл не найден", true}, // drawn empty
        {ReadResult::NotOpenable, true, kArchiveFileBusyText, true},
        {ReadResult::TooShort, true, kArchiveFileShortText, true},
        {ReadResult::Busy, false, "", false},
    };
    for (const Case& c : cases) {
        const auto outcome = ArchivePageLogic(c.discrete, 1, 60).afterRead(c.result);
        // The message is a std::string, so the texts are compared by content and not by address.
        EXPECT_EQ(outcome.message, c.message) << static_cast<int>(c.result) << c.discrete;
        EXPECT_EQ(outcome.draw, c.draw) << static_cast<int>(c.result) << c.discrete;
    }
}

} // namespace
} // namespace archive
