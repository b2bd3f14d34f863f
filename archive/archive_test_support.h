// Test helpers of the archive engine: a fresh folder per test and a table of
// archived channels.
#pragma once

#include "core/channel_table.h"
#include "formats/day_file_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace archive::testing {

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/archive_test_XXXXXX";
        if (::mkdtemp(tmpl))
            m_path = tmpl;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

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
