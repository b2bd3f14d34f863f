/*
 * Copies a test channel into the description that the channel table loads, and fixes what the
 * tests do not vary: it is archived and of kind 'a'.
 */
#include "indicators/indicator_test_table.h"

namespace indicators::testing {

core::ChannelDescription describe(const TestChannel& c)
{
    core::ChannelDescription d;
    d.code = c.code;
    // A channel without a name shows its code instead.
    d.name = c.name.empty() ? c.code : c.name;
    d.unit = c.unit;
    d.scaleLow = c.scaleLow;
    d.scaleHigh = c.scaleHigh;
    d.techLow = c.techLow;
    d.techHigh = c.techHigh;
    d.alarmLow = c.alarmLow;
    d.alarmHigh = c.alarmHigh;
    d.measured = c.measured ? 1 : 0;
    d.archived = 1;
    d.decimals = static_cast<std::int8_t>(c.decimals);
    d.kind = 'a';
    return d;
}

} // namespace indicators::testing
