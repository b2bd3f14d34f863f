#include "widgets/line_thinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace trends {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::int64_t> picks(const std::vector<double>& raw, double perPixel, bool discrete, bool straightRuns = false)
{
    std::vector<std::int64_t> picked;
    // Keys 0, 1, 2, …: column c holds the points perPixel·c … perPixel·(c+1).
    pickColumnExtremes(raw.data(), 0, static_cast<std::int64_t>(raw.size()) - 1, {0, 1, 0, perPixel}, discrete,
        straightRuns, picked);
    return picked;
}

TEST(LineThinning, EachColumnKeepsItsFirstLowestFirstHighestAndFirstGapInOrder)
{
    struct Case {
        const char* what;
        std::vector<double> raw;
        double perPixel;
        bool discrete;
        std::vector<std::int64_t> picked;
    };
    const Case cases[] = {
        {"four a column", {3, 1, 4, 1, 5, 9, 2, 6, kNaN, 5, 3, 5, 0, -0.0, 0, 0}, 4, false,
            {1, 2, 5, 6, 8, 9, 10, 12}},
        {"ties keep their first", {2, 7, 1, 7, 1, 2, 7, 0, 5, 5, 5, 5, 5, 5, 5, 5}, 8, false, {1, 7, 8}},
        {"a gap late in a long column", {4, 4, 4, 4, 4, 4, 4, kNaN, 4, 4, 4, 4, 4, 4, 4, 4}, 16, false, {0, 7}},
        {"a column of gaps keeps one", {kNaN, kNaN, kNaN, kNaN, 1, 2}, 4, false, {0, 4, 5}},
        {"infinities are extremes", {0, INFINITY, 0, -INFINITY, 1, 1}, 6, false, {1, 3}},
        {"discrete: whole part not 0 is on", {0.5, -0.9, 2, -1, 0.99, 0, 0, 0}, 4, true, {0, 2, 4}},
        {"discrete: a gap stays", {1, 1, kNaN, 0, 1, 1, 1, 1}, 8, true, {0, 2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picks(c.raw, c.perPixel, c.discrete), c.picked) << c.what;
}

TEST(LineThinning, ACurveGoingOnPastAStraightColumnKeepsOnlyItsFirstPoint)
{
    struct Case {
        const char* what;
        std::vector<double> raw;
        std::vector<std::int64_t> picked;
    };
    const Case cases[] = {
        {"up, up, a top, down, down", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
            {0, 4, 8, 9, 12, 16, 19}},
        {"turning at a column's edge", {0, 1, 2, 3, 2, 1, 0, -1}, {0, 3, 4, 7}},
        {"a gap right after", {0, 1, 2, 3, kNaN, 5, 6, 7}, {0, 3, 4, 5, 7}},
        {"a flat start still runs between its ends", {0, 0, 0, 1, 2, 3, 4, 5}, {0, 4, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picks(c.raw, 4, false, true), c.picked) << c.what;
    // A dashed curve keeps both ends, so that its dashes fall as they did.
    EXPECT_EQ(picks(cases[0].raw, 4, false, false), (std::vector<std::int64_t>{0, 3, 4, 7, 8, 9, 12, 15, 16, 19}));
    // A step line keeps both ends: its steps are where the points are.
    EXPECT_EQ(picks({0, 0.5, 1, 1.5, 2, 3, 4, 5}, 4, true, true), (std::vector<std::int64_t>{0, 2, 4}));
}

TEST(LineThinning, ColumnsFollowThePixelEdgesNotTheFirstPoint)
{
    // Three and a half points a pixel, the window starting half a point in:
    // column edges at keys 0.5, 4, 7.5, 11, and key 0 in the column before.
    std::vector<double> raw(14, 0.0);
    raw[3] = 1;  // the highest of keys 1 … 3
    raw[4] = -1; // the lowest of keys 4 … 7
    std::vector<std::int64_t> picked;
    pickColumnExtremes(raw.data(), 0, 13, {0, 1, 0.5, 3.5}, false, false, picked);
    EXPECT_EQ(picked, (std::vector<std::int64_t>{0, 1, 3, 4, 5, 8, 11}));
}

TEST(LineThinning, RepeatedStepsAreDroppedButGapsAndTheEndStay)
{
    const std::vector<double> raw{0, 0, 1, 1, kNaN, 1, 1, 0.5, 0, 0};
    std::vector<std::int64_t> picked{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    dropRepeatedSteps(raw.data(), picked);
    EXPECT_EQ(picked, (std::vector<std::int64_t>{0, 2, 4, 5, 7, 9}));

    std::vector<std::int64_t> two{0, 1};
    dropRepeatedSteps(raw.data(), two);
    EXPECT_EQ(two, (std::vector<std::int64_t>{0, 1}));
}

} // namespace
} // namespace trends
