// Day files built by hand and a fixture with a scratch folder per test:
// shared by the export engine's tests and Arkivo's.
#pragma once

#include "export/csv_export.h"

#include "formats/day_file.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace arkivo::testing {

namespace fs = std::filesystem;

// Day file bytes built by hand: C as int16, 16 bytes of creation time, 61 bytes
// per descriptor, then the slots of little-endian floats.
inline std::string dayFileBytes(int columns, const std::vector<float>& values,
                                const std::vector<formats::ArchiveDescriptor>& descriptors = {})
{
    std::string b;
    b.push_back(static_cast<char>(columns & 0xFF));
    b.push_back(static_cast<char>((columns >> 8) & 0xFF));
    // Filler for the creation time; tableDayFile() writes a real header over it.
    b.append(16, '\x07');
    for (int j = 0; j < columns; ++j) {
        // Columns without a descriptor get filler of the same size, so the values still start at
        // the right offset.
        if (static_cast<std::size_t>(j) < descriptors.size()) {
            const auto d = formats::encodeDescriptor(descriptors[static_cast<std::size_t>(j)]);
            b.append(d.begin(), d.end());
        } else {
            b.append(formats::kArchiveDescriptorSize, '\x01');
        }
    }
    // Shifted out byte by byte, so the file is the same on any host: 1.0f gives 00 00 80 3F. The
    // number of values is not checked against the columns, so a test can end the file inside a
    // slot.
    for (float v : values) {
        const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
    return b;
}

// A creation time at 23:59 of the given day; the fields not set here keep the defaults of
// SystemTime.
inline formats::SystemTime createdOn(int year, int month, int day)
{
    formats::SystemTime t;
    t.year = static_cast<std::uint16_t>(year);
    t.month = static_cast<std::uint16_t>(month);
    t.day = static_cast<std::uint16_t>(day);
    t.hour = 23;
    t.minute = 59;
    return t;
}

// A day file with real descriptors and a creation time.
inline std::string tableDayFile(const std::vector<formats::ArchiveDescriptor>& descriptors,
                         const std::vector<float>& values, const formats::SystemTime& created)
{
    const int columns = static_cast<int>(descriptors.size());
    std::string b = dayFileBytes(columns, values, descriptors);
    const auto h = formats::encodeHeader({static_cast<std::int16_t>(columns), created});
    // Replaced in place over its own length, so the descriptors and values behind the header do
    // not move.
    b.replace(0, h.size(), std::string(h.begin(), h.end()));
    return b;
}

inline std::vector<float> unwritten(int columns, int slots)
{
    return std::vector<float>(static_cast<std::size_t>(columns) * slots, 11111.0f);
}

inline std::string readAll(const fs::path& p)
{
    // Binary, so that CR LF reaches linesOf() unchanged. A file that does not open reads as an
    // empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at CR LF and marks a last line that lacks it, so a comparison with the expected lines
// fails: "a\r\nb" gives "a" and "b<no CR LF>". A closing CR LF adds no empty line.
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class ArchiveExport : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes)
    {
        const fs::path p = m_dir / name;
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the path is handed on.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::vector<std::string> exportLines(const std::string& dayFile)
    {
        const arkivo::ExportResult r = arkivo::exportDayFile(dayFile);
        EXPECT_TRUE(r.ok()) << r.error;
        return linesOf(readAll(r.outputPath));
    }

    // Declared before m_dir, which is initialised from it.
    const testing_support::ScratchDir m_scratch;
    const fs::path m_dir = m_scratch.path();
};

} // namespace arkivo::testing
