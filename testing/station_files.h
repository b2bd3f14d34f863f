// What the station leaves in its working directory, as end-to-end tests read
// it while the station runs.
#pragma once

#include "formats/day_file.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace testing_peers {

// The newest slot of the last 10 s in today's day file of dir (one slot a
// second) that holds a value, in column order; none when there is no such slot.
inline std::optional<std::vector<float>> newestDayFileSlot(const std::filesystem::path& dir, int columns)
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    std::ifstream in(dir / formats::dayFileName(t.tm_mday, t.tm_mon + 1), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int seconds = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    for (int slot = seconds; slot >= 0 && slot > seconds - 10; --slot) {
        const auto at = formats::valueOffset(columns, slot, 0);
        if (bytes.size() < at + 4 * static_cast<std::size_t>(columns))
            continue;
        std::vector<float> row(static_cast<std::size_t>(columns));
        formats::decodeFloats(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, row);
        if (std::any_of(row.begin(), row.end(), [](float v) { return v != formats::kNoValueMarker; }))
            return row;
    }
    return std::nullopt;
}

} // namespace testing_peers
