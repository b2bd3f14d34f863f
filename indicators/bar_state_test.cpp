/*
 * Checks the state and colour logic of the bars and the rules for which channel positions a page
 * shows. Both parts are plain functions, so no widget or application is needed.
 */
#include "indicators/bar_state.h"
#include "indicators/page_positions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace indicators {
namespace {

constexpr BarLimits kLimits{20, 80, 10, 90}; // techLow, techHigh, alarmLow, alarmHigh

struct ColourCase {
    double v;
    BarState vertical;
    BarState horizontal;
};

TEST(BarState, ColourTable)
{
    constexpr auto G = BarState::Normal;
    constexpr auto Y = BarState::Technological;
    constexpr auto R = BarState::Alarm;
    // Each row gives the value, then the state by the exact test and by the printed one.
    // 89.9999996 prints as 90.000000 and becomes an alarm, while 79.9999994 prints as 79.999999
    // and stays normal in both columns.
    const ColourCase cases[] = {
        {50, G, G}, {85, Y, Y}, {15, Y, Y}, {95, R, R}, {5, R, R},
        {90, R, R}, {10, R, R}, {80, Y, Y}, {20, Y, Y}, {20.000001, G, G},
        // Within 0.0000005 of a limit the printed value is on the limit.
        {79.9999999, G, Y}, {20.0000004, G, Y}, {89.9999996, Y, R}, {10.0000004, Y, R},
        {79.9999994, G, G},
        {11111.0, R, R}, {INFINITY, R, R}, {-INFINITY, R, R},
        {std::nan(""), BarState::NoValue, BarState::NoValue}, // no value is no alarm
    };
    for (const ColourCase& c : cases) {
        EXPECT_EQ(barState(c.v, kLimits, LimitTest::Exact), c.vertical) << c.v;
        EXPECT_EQ(barState(c.v, kLimits, LimitTest::PrintedValue), c.horizontal) << c.v;
    }
}

TEST(BarState, StateColoursAreOleValues)
{
    EXPECT_EQ(stateColour(BarState::Normal), 0x00FF00u);
    EXPECT_EQ(stateColour(BarState::Technological), 0x00FFFFu);
    EXPECT_EQ(stateColour(BarState::Alarm), 0x0000FFu);
    EXPECT_EQ(stateColour(BarState::NoValue), 0x808080u);
}

TEST(BarState, PrintedValueKeepsSixDecimals)
{
    EXPECT_EQ(printedValue(79.9999999), 80.0);
    EXPECT_EQ(printedValue(12.3456784), 12.345678);
    // The text is "-0.000000", which reads back as negative zero; that compares equal to 0.0.
    EXPECT_EQ(printedValue(-0.0000004), 0.0);
    EXPECT_EQ(printedValue(1e300), 1e300); // "%f" prints every digit of a large number
}

TEST(PagePositions, ScreenSlotsArePaddedOrCut)
{
    // Missing slots are filled with -1 at the end, and a -1 already in the list keeps its place,
    // so later channels do not move up.
    EXPECT_EQ(pagePositions({3, -1, 7}, 5), (std::vector<int>{3, -1, 7, -1, -1}));
    EXPECT_EQ(pagePositions({1, 2, 3, 4}, 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(pagePositions({}, 0), std::vector<int>{});
}

TEST(PagePositions, OnlyLoadedSlotsShowAChannel)
{
    struct Case {
        int index;
        int lastIndex;
        bool shows;
    };
    // A last index of -1 stands for an empty table. The pair 200 and 250 shows that 199 is the
    // highest usable index even when the last index is larger.
    const Case cases[] = {{-1, 16, false}, {0, -1, false}, {0, 0, true}, {16, 16, true}, {17, 16, false},
        {199, 199, true}, {200, 199, false}, {200, 250, false}, {-2, 5, false}};
    for (const Case& c : cases)
        EXPECT_EQ(showsChannel(c.index, c.lastIndex), c.shows) << c.index << " of " << c.lastIndex;
}

} // namespace
} // namespace indicators
