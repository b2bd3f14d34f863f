// A channel table for the page tests and the screenshot tool.
#pragma once

#include "core/channel_table.h"

#include <string>

namespace indicators::testing {

struct TestChannel {
    std::string code;
    std::string unit;
    double scaleLow = 0;
    double scaleHigh = 100;
    double techLow = 20;
    double techHigh = 80;
    double alarmLow = 10;
    double alarmHigh = 90;
    int decimals = 0;
    bool measured = true;
    std::string name{};
};

core::ChannelDescription describe(const TestChannel& c);

} // namespace indicators::testing
