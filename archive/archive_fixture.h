// Test helpers of the archive engine: a table of archived channels and day
// files read back whole.
#pragma once

#include "core/channel_table.h"
#include "formats/day_file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace archive::testing {

inline core::ChannelDescription archivedChannel(double low, double high, int decimals = 0, int archived = 1)
{
    core::ChannelDescription d;
    d.code = "K";
    d.scaleLow = low;
    d.scaleHigh = high;
    d.alarmLow = low;
    d.alarmHigh = high;
    d.measured = 1;
    d.archived = archived;
    d.decimals = static_cast<std::int8_t>(decimals);
    d.kind = 'a';
    return d;
}

// n archived channels with the range 0 … 100.
inline std::vector<core::ChannelDescription> archivedChannels(int n)
{
    return std::vector<core::ChannelDescription>(static_cast<std::size_t>(n), archivedChannel(0, 100));
}

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The whole day file, read in bulk.
inline formats::DayFileData readAll(const std::string& path)
{
    return formats::readDayFile(path, 1 << 30);
}

} // namespace archive::testing
