#include "trends/trend_page_logic.h"

#include "platform/memory_settings.h"
#include "widgets/ole_date.h"
#include "widgets/plot_settings.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

namespace trends {
namespace {

// One millisecond as a fraction of a day, the tolerance for window edges: wide enough for rounding
// in sums of day fractions, yet far below an error of one second.
constexpr double kMs = 1.0 / 86400000.0;

TEST(OleDate, KnownDatesAndRoundTrip)
{
    EXPECT_DOUBLE_EQ(toOleDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(toOleDate(1970, 1, 1), 25569.0);
    EXPECT_DOUBLE_EQ(toOleDate(2026, 3, 5, 12), 46086.5);
    // The last second of a day is rarely an exact binary fraction, so the way back has to round to
    // the nearest second; cutting off could give 86398.
    const auto t = fromOleDate(toOleDate(2024, 2, 29, 23, 59, 59));
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.secondsOfDay(), 86399);
    // Half a second before midnight rounds into the next day.
    EXPECT_EQ(fromOleDate(toOleDate(2024, 2, 29) + 1 - 400 * kMs).day, 1);
}

TEST(LineMap, EmptyPlaceIsSkippedByThePlotLines)
{
    const auto map = LineMap::fromPositions({4, 7, -1, 9});
    EXPECT_FALSE(map.used(2));
    EXPECT_EQ(map.lineCount(), 3);
    EXPECT_EQ(map.plotLine(3), 2);
    EXPECT_EQ(map.block(2), 3);
    EXPECT_EQ(map.plotLine(2), -1);
    EXPECT_EQ(map.block(3), -1);
    EXPECT_FALSE(map.used(7)); // missing positions are empty
}

TEST(PlotSettings, SpansStylesAndColoursAsStored)
{
    struct Case {
        const char* name;
        std::optional<std::string> trendRange, graphRange;
        std::optional<std::int64_t> line3Type;
        int span, graphSpan, style3;
    };
    // The trend span is stored in minutes and the graph span in hours, so "2" gives 120. Absent
    // and zero ranges fall back to 1 and 60 minutes, as do "-3" and "x", while leading digits
    // count, as in "20min". Style 7 falls back to 4, but 0 is a valid style, not an absent one.
    const Case cases[] = {
        {"all absent", {}, {}, {}, 1, 60, 4},
        {"zero spans", "0", "0", 7, 1, 60, 4},
        {"set", "15", "2", 2, 15, 120, 2},
        {"negative", "-3", " 24", 0, 1, 1440, 0},
        {"text after digits", "20min", "x", 3, 20, 60, 3},
    };
    for (const Case& c : cases) {
        platform::MemorySettings s;
        if (c.trendRange)
            s.writeString("TrendRange", *c.trendRange);
        if (c.graphRange)
            s.writeString("GraphRange", *c.graphRange);
        if (c.line3Type)
            s.writeInt("Line3Type", *c.line3Type);
        const PlotSettings p = readPlotSettings(s);
        EXPECT_EQ(p.trendSpanMinutes, c.span) << c.name;
        EXPECT_EQ(p.graphSpanMinutes, c.graphSpan) << c.name;
        EXPECT_EQ(p.lineStyles[2], c.style3) << c.name;
    }
    platform::MemorySettings s;
    s.writeString("Line1", "4259584");
    s.writeString("Backgrnd", "13056");
    s.writeInt("T_period", 10);
    const PlotSettings p = readPlotSettings(s);
    EXPECT_EQ(p.lineColours[0], 4259584);
    EXPECT_EQ(p.lineColours[1], 0);
    EXPECT_EQ(p.background, 13056);
    EXPECT_EQ(p.gridStyle, 4);
    EXPECT_EQ(p.tPeriod, 10);
}

TEST(LiveTrendLogic, CursorSlotPerPageKind)
{
    struct Case {
        int second;
        int analog, discrete;
    };
    // With a 10 s period, second 65 lies in slot 6 and the discrete page reads the slot before, 5.
    // Slot 0 has no predecessor, so the discrete result stops at 0 instead of going to -1.
    for (const Case c : {Case{65, 6, 5}, Case{5, 0, 0}, Case{0, 0, 0}, Case{86399, 8639, 8638}}) {
        const double x = toOleDate(2026, 3, 5) + c.second * kOneSecond;
        LiveTrendLogic analog(false, 10, 1);
        LiveTrendLogic discrete(true, 10, 1);
        EXPECT_EQ(analog.cursorMoved(x, x), c.analog) << c.second;
        EXPECT_EQ(discrete.cursorMoved(x, x), c.discrete) << c.second;
    }
}

TEST(ReadOut, EngineeringValueFromPercent)
{
    // A scale running downwards subtracts from scaleLow: 100 - 100 · 75 / 100 = 25.
    EXPECT_DOUBLE_EQ(valueFromPercent(100, 0, 75), 25);
    EXPECT_DOUBLE_EQ(valueFromPercent(200, 0, 25), 150);
    EXPECT_DOUBLE_EQ(valueFromPercent(0, 200, 80), 160);
    EXPECT_DOUBLE_EQ(valueFromPercent(-50, 50, 50), 0);
}

TEST(ReadOut, OnOffMasks)
{
    struct Case {
        double entry;
        SegmentMasks masks;
    };
    // Truncation decides, not rounding or the sign: 0.9 and -0.9 both become 0 and read OFF, while
    // -100 reads On.
    for (const Case c : {Case{0.9, kOffMasks}, Case{0.4, kOffMasks}, Case{0.0, kOffMasks}, Case{-0.9, kOffMasks},
                         Case{100.0, kOnMasks}, Case{-100.0, kOnMasks}, Case{1.0, kOnMasks}})
        EXPECT_EQ(onOffMasks(c.entry), c.masks) << c.entry;
    // NaN has no integer value, so it must be caught before the entry is truncated.
    EXPECT_EQ(onOffMasks(std::numeric_limits<double>::quiet_NaN()), (SegmentMasks{0x40, 0x40, 0x40}));
    EXPECT_EQ(kOnMasks, (SegmentMasks{63, 84, 0}));
    EXPECT_EQ(kOffMasks, (SegmentMasks{63, 113, 113}));
}

TEST(ReadOut, HeaderText)
{
    platform::LocalDateTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 5;
    t.hour = 7;
    t.minute = 8;
    t.second = 9;
    EXPECT_EQ(cursorHeaderText(t), "Дата : 05-03-2026  07:08:09");
}

// Limits 20 … 150 on a range 0 … 200: entries 80, 50, 5 read 160, 100, 10.
TEST(ReadOut, LimitMarksFollowTheValueShown)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value, alarmLow, alarmHigh;
        LimitMarks marks;
    };
    const Case cases[] = {
        {valueFromPercent(0, 200, 80), 20, 150, {"MAX", ""}},
        {valueFromPercent(0, 200, 50), 20, 150, {"", ""}},
        {valueFromPercent(0, 200, 5), 20, 150, {"", "MIN"}},
        {150, 20, 150, {"MAX", ""}}, // on a limit counts as beyond it
        {20, 20, 150, {"", "MIN"}},
        {50, 90, 10, {"MAX", ""}},   // limits the wrong way round: never both
        {nan, 20, 150, {"", ""}},    // no value: no mark
        {11111, 50, 105, {"", ""}},  // the no-value marker itself, as a channel holds it
        {11111, 20000, 10, {"", ""}}, // even with limits that every value crosses
    };
    for (const Case& c : cases)
        EXPECT_EQ(limitMarks(c.value, c.alarmLow, c.alarmHigh), c.marks) << c.value;
}

TEST(LiveTrendLogic, StartWindowAndLines)
{
    LiveTrendLogic logic(false, 1, 60);
    const double now = toOleDate(2026, 3, 5, 23, 50, 0);
    const TimeWindow w = logic.startWindow(now);
    EXPECT_NEAR(w.start, toOleDate(2026, 3, 5, 23, 20, 0), kMs);
    EXPECT_NEAR(w.end, toOleDate(2026, 3, 6, 0, 20, 0), kMs);
    EXPECT_DOUBLE_EQ(logic.startLineOrigin(w), toOleDate(2026, 3, 6));
    // 23:50 is 85800 seconds after midnight, so slots 0 to 85799 are counted and the present one
    // is not.
    EXPECT_EQ(logic.startPointCount(now), 85800);
}

TEST(LiveTrendLogic, DayChangeOnlyWhenHourMinuteAndSecondAllExceedNow)
{
    struct Case {
        int h, m, s;
        bool dayChange;
    };
    const double now = toOleDate(2026, 3, 6, 0, 10, 20);
    // Against 00:10:20, the start 23:50:30 is greater in hour, minute and second. In the second
    // case minute 0 is not above 10, and in the third second 20 is not above 20.
    for (const Case c : {Case{23, 50, 30, true}, Case{23, 0, 30, false}, Case{23, 50, 20, false}}) {
        LiveTrendLogic logic(false, 1, 10);
        const double start = toOleDate(2026, 3, 5, c.h, c.m, c.s);
        const auto plan = logic.tick({start, start + logic.span()}, now);
        EXPECT_EQ(plan.dayChangeWindow.has_value(), c.dayChange) << c.h << ":" << c.m << ":" << c.s;
        if (c.dayChange) {
            EXPECT_NEAR(plan.dayChangeWindow->start, now, kMs);
            EXPECT_NEAR(plan.dayChangeWindow->end, now + 10 * kOneMinute, kMs);
            EXPECT_EQ(plan.firstEntry, 620);
            EXPECT_EQ(plan.count, 2);           // at least one slot, plus one
            EXPECT_FALSE(plan.followWindow);     // now lies inside the new window
        } else {
            // The window still begins yesterday: the lines show today up to now.
            EXPECT_EQ(plan.firstEntry, 0);
            // Slots 0 to 620 inclusive: the present slot is drawn too.
            EXPECT_EQ(plan.count, 621);
            EXPECT_DOUBLE_EQ(plan.x0, toOleDate(2026, 3, 6));
            // The window ended before now, so it follows the cursor.
            ASSERT_TRUE(plan.followWindow);
            EXPECT_NEAR(plan.followWindow->start, now - 5 * kOneMinute, kMs);
        }
    }
}

TEST(LiveTrendLogic, TickDrawsFromTheWindowStartToNow)
{
    LiveTrendLogic logic(false, 10, 10);
    const double start = toOleDate(2026, 3, 5, 10, 0, 35);
    const double now = toOleDate(2026, 3, 5, 10, 5, 0);
    // 10:00:35 is second 36035, slot 3603; 10:05:00 is slot 3630, giving 28 entries with both ends
    // counted. The window runs to 10:10:35, past now, so nothing has to follow.
    const auto plan = logic.tick({start, start + logic.span()}, now);
    EXPECT_FALSE(plan.dayChangeWindow);
    EXPECT_EQ(plan.firstEntry, 3603);
    EXPECT_EQ(plan.count, 3630 - 3603 + 1);
    EXPECT_NEAR(plan.x0, toOleDate(2026, 3, 5, 10, 0, 30), kMs); // the slot's own moment
    ASSERT_TRUE(plan.cursorTo);
    EXPECT_DOUBLE_EQ(*plan.cursorTo, now);
    EXPECT_FALSE(plan.followWindow);

    // In history the lines still refresh but neither cursor nor window moves.
    logic.clicked(now - 60 * kOneSecond, now);
    EXPECT_FALSE(logic.live());
    // This now is 10:15:00, past the window's end at 10:10:35, so a live page would ask for a
    // follow window here.
    const auto history = logic.tick({start, start + logic.span()}, now + logic.span());
    EXPECT_FALSE(history.cursorTo);
    EXPECT_FALSE(history.followWindow);
    EXPECT_GT(history.count, 0);
}

TEST(LiveTrendLogic, LiveAndHistory)
{
    LiveTrendLogic logic(false, 1, 10);
    const double now = toOleDate(2026, 3, 5, 12, 0, 0);
    EXPECT_TRUE(logic.live());
    logic.keyPressed(key::kLeft, now, now, [] { return 1; });
    EXPECT_FALSE(logic.live());
    logic.cursorMoved(now - 2 * kOneSecond, now);
    EXPECT_FALSE(logic.live());
    logic.cursorMoved(now - 0.5 * kOneSecond, now);
    EXPECT_TRUE(logic.live());
    // A click with the cursor at the present (within a second) is history too.
    logic.clicked(now + 0.5 * kOneSecond, now);
    EXPECT_FALSE(logic.live());
    // Makes the page live again first, so that the last check can show that a click two seconds
    // ahead of now leaves the state alone.
    logic.cursorMoved(now, now);
    logic.clicked(now + 2 * kOneSecond, now);
    EXPECT_TRUE(logic.live());
}

TEST(LiveTrendLogic, Keys)
{
    const double now = toOleDate(2026, 3, 5, 12, 0, 0);
    const double cursor = toOleDate(2026, 3, 5, 11, 0, 0);
    int rereads = 0;
    auto reread = [&] { ++rereads; return 0; };
    LiveTrendLogic logic(false, 1, 10);

    auto plan = logic.keyPressed(51, cursor, now, reread); // digit 3
    EXPECT_EQ(logic.spanMinutes(), 30);
    ASSERT_TRUE(plan.window);
    EXPECT_NEAR(plan.window->start, cursor - 15 * kOneMinute, kMs);
    EXPECT_NEAR(plan.window->end, cursor + 15 * kOneMinute, kMs);
    EXPECT_FALSE(plan.valueRange);
    logic.keyPressed(key::kHome, cursor, now, reread);
    EXPECT_FALSE(logic.live());

    // End centres on now, not on the cursor, and keeps the 30 minutes chosen by digit 3: 11:45 to
    // 12:15.
    plan = logic.keyPressed(key::kEnd, cursor, now, reread);
    EXPECT_TRUE(logic.live());
    EXPECT_EQ(logic.spanMinutes(), 30);
    EXPECT_NEAR(plan.window->start, now - 15 * kOneMinute, kMs);
    EXPECT_NEAR(plan.window->end, now + 15 * kOneMinute, kMs);

    plan = logic.keyPressed(key::kHome, cursor, now, reread);
    EXPECT_NEAR(plan.window->start, toOleDate(2026, 3, 5), kMs);
    EXPECT_NEAR(plan.window->end, toOleDate(2026, 3, 5, 0, 30), kMs);

    // The four keys pressed so far must not read the setting; digit 0 reads it once, and its
    // answer 0 is raised to one minute.
    EXPECT_EQ(rereads, 0);
    plan = logic.keyPressed(key::kDigit0, cursor, now, reread); // TrendRange now 0
    EXPECT_EQ(rereads, 1);
    EXPECT_EQ(logic.spanMinutes(), 1);
    EXPECT_NEAR(plan.window->end - plan.window->start, kOneMinute, kMs);
    EXPECT_EQ(plan.valueRange, kAnalogValueRange);

    LiveTrendLogic discrete(true, 1, 10);
    EXPECT_EQ(discrete.keyPressed(key::kDigit0, cursor, now, [] { return 5; }).valueRange, kDiscreteValueRange);
    EXPECT_EQ(discrete.spanMinutes(), 5);
    // Other keys change nothing.
    EXPECT_FALSE(discrete.keyPressed(55, cursor, now, reread).window); // digit 7
    EXPECT_FALSE(discrete.keyPressed(key::kPageUp, cursor, now, reread).window);
}

TEST(Bounds, CountsStayInsideTheBuffer)
{
    EXPECT_EQ(boundedCount(0, 10, 100), 10u);
    // Ten entries from 95 would pass the end at 100, so 5 remain. A negative start gives 0 and is
    // not shortened to the part that lies inside.
    EXPECT_EQ(boundedCount(95, 10, 100), 5u);
    EXPECT_EQ(boundedCount(100, 1, 100), 0u);
    EXPECT_EQ(boundedCount(-1, 5, 100), 0u);
    EXPECT_EQ(boundedCount(3, 5, 0), 0u);
}

} // namespace
} // namespace trends
