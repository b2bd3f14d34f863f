// A channel table with plausible trends and day files written for it, for the
// tests, screenshots and benchmarks of the graph pages.
#pragma once

#include "core/channel_table.h"

#include <filesystem>
#include <functional>

namespace archive::fixture {

// Eight archived channels: five analog (one with an inverted range), three
// discrete. Codes "TE101" … ; limits inside the ranges. moreAnalog (up to 9)
// archived analog channels follow them, for day files of more columns.
void loadDemoTable(core::ChannelTable& table, int tPeriod, int moreAnalog = 0);

// The stored value of channel column j at second s of a day: smooth curves
// for the analog channels, switching states for the discrete ones.
float demoValue(const core::ChannelTable& table, int channel, int second);

// Fills the trend buffers for the slots of the day up to secondsOfDay.
void fillTrends(core::ChannelTable& table, int secondsOfDay);

// Writes the day file `name` in dir for the table's archived channels, every
// slot of the day filled from value(channel, second).
void writeDayFile(const core::ChannelTable& table, const std::filesystem::path& dir, const std::string& name,
                  const std::function<float(int channel, int second)>& value);

} // namespace archive::fixture
