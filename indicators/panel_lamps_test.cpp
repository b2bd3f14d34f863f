/*
 * Checks the lamp logic without a page or timers. Scripted sequences feed values, blink ticks and
 * "ACK" to one block and compare both lamps after every step; further tests cover reversed limits,
 * an "ACK" across several blocks and the mapping of a station alarm by follow(). Each test makes
 * its own PanelLamps, so none depends on the order of execution.
 */
#include "indicators/panel_lamps.h"

#include "core/alarm_board.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace indicators {
namespace {

// To refresh() this is an ordinary number, unlike NaN: 11111 is above the upper limit of 90 and so
// starts the upper lamp.
constexpr double kNoValue = 11111.0;

// One operator-visible step and what both lamps show after it.
struct Step {
    enum Op { Value, Ack, BlinkUpper, BlinkLower } op;
    // Read by Value steps only; the other operations carry 0 here.
    double v;
    LampState upper;
    bool upperLit;
    LampState lower;
    bool lowerLit;
};

struct Sequence {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    std::string name;
    double alarmLow;
    double alarmHigh;
    std::vector<Step> steps;
};

constexpr auto Q = LampState::Quiet;
constexpr auto B = LampState::Blinking;
constexpr auto A = LampState::Acknowledged;

class LampSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(LampSequence, LampsFollowValuesTicksAndAck)
{
    const Sequence& s = GetParam();
    PanelLamps lamps;
    lamps.reset();
    // The block after this one is read as the untouched neighbour, so it must be in range as well:
    // beyond the last block at() always answers quiet, and the check would prove nothing.
    const int block = 7;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        switch (st.op) {
        case Step::Value: lamps.refresh(block, st.v, s.alarmLow, s.alarmHigh); break;
        case Step::Ack: lamps.acknowledge(); break;
        case Step::BlinkUpper: lamps.blink(block, Lamp::Upper); break;
        case Step::BlinkLower: lamps.blink(block, Lamp::Lower); break;
        }
        // Adds the step number to each failure message below, as all steps share the same four
        // checks.
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(lamps.state(block, Lamp::Upper), st.upper);
        EXPECT_EQ(lamps.lit(block, Lamp::Upper), st.upperLit);
        EXPECT_EQ(lamps.state(block, Lamp::Lower), st.lower);
        EXPECT_EQ(lamps.lit(block, Lamp::Lower), st.lowerLit);
    }
    // Other blocks never see another block's alarms.
    EXPECT_EQ(lamps.state(block + 1, Lamp::Upper), Q);
    EXPECT_EQ(lamps.state(block + 1, Lamp::Lower), Q);
}

// A step lists the operation, its value, then the expected state and phase of the upper and of the
// lower lamp. In AckInDarkPhaseRelightsWhileAlarmLasts, 95 starts the upper lamp, a tick darkens
// it, "ACK" keeps it dark and 96 lights it without a new blink. With the limits reversed to 90 and
// 10, 50 reaches both; 95 and 5 reach one each, but no value lies strictly between them, so
// nothing is cleared.
INSTANTIATE_TEST_SUITE_P(PanelLamps, LampSequence,
    ::testing::Values(
        Sequence{"UpperLimitReachedStartsBlinking", 10, 90,
            {{Step::Value, 90, B, true, Q, false}, {Step::BlinkUpper, 0, B, false, Q, false},
                {Step::BlinkUpper, 0, B, true, Q, false}}},
        Sequence{"LowerLimitReachedStartsBlinking", 10, 90, {{Step::Value, 10, Q, false, B, true}}},
        Sequence{"BackInsideWhileBlinkingChangesNothing", 10, 90,
            {{Step::Value, 95, B, true, Q, false}, {Step::BlinkUpper, 0, B, false, Q, false},
                {Step::Value, 50, B, false, Q, false}, {Step::BlinkUpper, 0, B, true, Q, false},
                {Step::Value, 50, B, true, Q, false}}},
        Sequence{"AckThenBackInsideGoesDark", 10, 90,
            {{Step::Value, 95, B, true, Q, false}, {Step::Ack, 0, A, true, Q, false},
                {Step::BlinkUpper, 0, A, true, Q, false}, {Step::Value, 95, A, true, Q, false},
                {Step::Value, 50, Q, false, Q, false}}},
        Sequence{"WithoutAckKeepsBlinkingThenAckAndRefreshGoesDark", 10, 90,
            {{Step::Value, 95, B, true, Q, false}, {Step::Value, 50, B, true, Q, false},
                {Step::Ack, 0, A, true, Q, false}, {Step::Value, 50, Q, false, Q, false}}},
        Sequence{"AckInDarkPhaseRelightsWhileAlarmLasts", 10, 90,
            {{Step::Value, 95, B, true, Q, false}, {Step::BlinkUpper, 0, B, false, Q, false},
                {Step::Ack, 0, A, false, Q, false}, {Step::Value, 96, A, true, Q, false}}},
        Sequence{"AlarmAgainAfterClearingBlinksAgain", 10, 90,
            {{Step::Value, 5, Q, false, B, true}, {Step::Ack, 0, Q, false, A, true},
                {Step::Value, 50, Q, false, Q, false}, {Step::Value, 9, Q, false, B, true}}},
        Sequence{"NoValueMarkerLightsUpperLamp", 10, 90, {{Step::Value, kNoValue, B, true, Q, false}}},
        // The page hands over no value as NaN: whatever blinked goes dark.
        Sequence{"NoValueIsNoAlarm", 10, 90,
            {{Step::Value, std::nan(""), Q, false, Q, false}, {Step::Value, 95, B, true, Q, false},
                {Step::Value, std::nan(""), Q, false, Q, false}}},
        Sequence{"InvertedLimitsNeverClearAcknowledgedLamps", 90, 10,
            {{Step::Value, 50, B, true, B, true}, {Step::Ack, 0, A, true, A, true},
                {Step::Value, 95, A, true, A, true}, {Step::Value, 5, A, true, A, true},
                {Step::Value, 50, A, true, A, true}}}),
    [](const auto& info) { return info.param.name; });

TEST(PanelLamps, InvertedLimitsEveryValueStartsALamp)
{
    // The values lie below, on, between and above the two limits: 5 starts only the lower lamp, 95
    // only the upper one, and 10, 50 and 90 start both.
    for (double v : {-1e9, 5.0, 10.0, 50.0, 90.0, 95.0, 1e9}) {
        PanelLamps lamps;
        lamps.reset();
        lamps.refresh(0, v, 90, 10);
        EXPECT_TRUE(lamps.blinking(0, Lamp::Upper) || lamps.blinking(0, Lamp::Lower)) << v;
    }
}

TEST(PanelLamps, AckStopsEveryBlinkingLampOfEveryBlock)
{
    PanelLamps lamps;
    lamps.reset();
    // Blocks 0 and 29 are the ends of the valid range and use one lamp each. Block 12 has a value
    // inside its limits and must still be quiet after "ACK", which passes over quiet lamps.
    lamps.refresh(0, 95, 10, 90);
    lamps.refresh(29, 5, 10, 90);
    lamps.refresh(12, 50, 10, 90);
    lamps.acknowledge();
    EXPECT_EQ(lamps.state(0, Lamp::Upper), A);
    EXPECT_EQ(lamps.state(29, Lamp::Lower), A);
    EXPECT_EQ(lamps.state(12, Lamp::Upper), Q);
    EXPECT_EQ(lamps.state(12, Lamp::Lower), Q);
}

TEST(PanelLamps, FollowTheStationsAlarmState)
{
    struct Case {
        bool active, acknowledged;
        unsigned limits;
        LampState upper, lower;
    };
    // Each row gives active, acknowledged and the crossed limits, then the expected upper and
    // lower state. The fourth and fifth rows differ only in active: an acknowledged alarm keeps
    // its lamp while it lasts and loses it once it is over.
    const Case cases[] = {
        {false, true, core::kNoLimit, Q, Q},
        {true, false, core::kUpperLimit, B, Q},
        {false, false, core::kUpperLimit, B, Q}, // gone before ACK: still blinking
        {true, true, core::kLowerLimit, Q, A},
        {false, true, core::kLowerLimit, Q, Q},
        {true, false, core::kUpperLimit | core::kLowerLimit, B, B},
    };
    for (const Case& c : cases) {
        // New lamps for each row, since follow() keeps the phase of a lamp that already blinks.
        PanelLamps lamps;
        core::ChannelAlarm a;
        a.active = c.active;
        a.acknowledged = c.acknowledged;
        a.limits = c.limits;
        lamps.follow(4, a);
        EXPECT_EQ(lamps.state(4, Lamp::Upper), c.upper) << c.active << c.acknowledged << c.limits;
        EXPECT_EQ(lamps.state(4, Lamp::Lower), c.lower) << c.active << c.acknowledged << c.limits;
        // Holds because follow() starts a blink in its lit phase and no tick has come yet.
        EXPECT_EQ(lamps.lit(4, Lamp::Upper), c.upper != Q);
        EXPECT_EQ(lamps.lit(4, Lamp::Lower), c.lower != Q);
    }
    // A blinking lamp keeps its phase from refresh to refresh.
    PanelLamps lamps;
    core::ChannelAlarm a;
    a.active = true;
    a.acknowledged = false;
    a.limits = core::kUpperLimit;
    lamps.follow(0, a);
    lamps.blink(0, Lamp::Upper);
    // The same alarm comes again after a tick has darkened the lamp; if follow() started the blink
    // afresh, the lamp would be lit here.
    lamps.follow(0, a);
    EXPECT_FALSE(lamps.lit(0, Lamp::Upper));
    EXPECT_TRUE(lamps.blinking(0, Lamp::Upper));
}

} // namespace
} // namespace indicators
