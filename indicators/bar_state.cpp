/*
 * Sorts a value into a bar state by its limits and gives each state its colour. For the horizontal
 * page the value first goes through text and back, so that rounding decides near a limit.
 */
#include "indicators/bar_state.h"

#include <array>
#include <charconv>
#include <cmath>

namespace indicators {

double printedValue(double v)
{
    if (!std::isfinite(v))
        return v;
    // Fixed notation of the largest double needs 309 digits before the point.
    std::array<char, 400> text{};
    const auto printed = std::to_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed, 6);
    double back = v;
    std::from_chars(text.data(), printed.ptr, back, std::chars_format::fixed);
    return back;
}

BarState barState(double v, const BarLimits& limits, LimitTest test)
{
    // Must come first: every comparison with NaN is false, so it would fall through to Normal.
    if (std::isnan(v))
        return BarState::NoValue;
    const double x = test == LimitTest::PrintedValue ? printedValue(v) : v;
    // Alarm goes before technological because a value of 95 passes both 90 and 80. A value equal
    // to a limit counts as reaching it.
    if (x >= limits.alarmHigh || x <= limits.alarmLow)
        return BarState::Alarm;
    if (x >= limits.techHigh || x <= limits.techLow)
        return BarState::Technological;
    return BarState::Normal;
}

std::uint32_t stateColour(BarState state)
{
    switch (state) {
    case BarState::Normal:
        return 0x00FF00;
    case BarState::Technological:
        return 0x00FFFF;
    case BarState::Alarm:
        return 0x0000FF;
    case BarState::NoValue:
        return 0x808080;
    }
    return 0x0000FF;
}

} // namespace indicators
