// The state colour of a bar graph block: normal, technological limit reached
// or alarm limit reached. Plain logic shared by the vertical and horizontal
// bar pages, which differ only in the value they compare.
#pragma once

#include <cstdint>

namespace indicators {

enum class BarState { Normal, Technological, Alarm, NoValue };

// Which number the limits are compared with.
enum class LimitTest {
    Exact,        // the value itself (vertical bar page)
    PrintedValue, // the value printed with six decimals and read back (horizontal bar page)
};

struct BarLimits {
    double techLow = 0;
    double techHigh = 0;
    double alarmLow = 0;
    double alarmHigh = 0;
};

// Red when v >= alarmHigh or v <= alarmLow, else yellow when v >= techHigh or
// v <= techLow, else green. No value (NaN) is no state of the process: grey,
// never an alarm. With PrintedValue a value within 0.0000005 of a limit
// counts as on the limit.
BarState barState(double v, const BarLimits& limits, LimitTest test);

// The bar colour of a state as an OLE colour (0x00BBGGRR): green 0x00FF00,
// yellow 0x00FFFF, red 0x0000FF, grey 0x808080 for no value.
std::uint32_t stateColour(BarState state);

// v as "%f" prints it in the C locale (six decimals), read back as a number.
double printedValue(double v);

} // namespace indicators
