#include "indicators/panel_lamps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace indicators {
namespace {

constexpr double kNoValue = 11111.0;

// One operator-visible step and what both lamps show after it.
struct Step {
    enum Op { Value, Ack, BlinkUpper, BlinkLower } op;
    double v;
    LampState upper;
    bool upperLit;
    LampState lower;
    bool lowerLit;
};

struct Sequence {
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
    const int block = 7;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        switch (st.op) {
        case Step::Value: lamps.refresh(block, st.v, s.alarmLow, s.alarmHigh); break;
        case Step::Ack: lamps.acknowledge(); break;
        case Step::BlinkUpper: lamps.blink(block, Lamp::Upper); break;
        case Step::BlinkLower: lamps.blink(block, Lamp::Lower); break;
        }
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
    lamps.refresh(0, 95, 10, 90);
    lamps.refresh(29, 5, 10, 90);
    lamps.refresh(12, 50, 10, 90);
    lamps.acknowledge();
    EXPECT_EQ(lamps.state(0, Lamp::Upper), A);
    EXPECT_EQ(lamps.state(29, Lamp::Lower), A);
    EXPECT_EQ(lamps.state(12, Lamp::Upper), Q);
    EXPECT_EQ(lamps.state(12, Lamp::Lower), Q);
}

} // namespace
} // namespace indicators
