/*
 * Tests loadChannelTable against files on disk. Each test writes a small channel base, made of
 * generated lines, into a scratch directory, loads it into a table and checks the records, the
 * returned result or both. The cases are the 17-line limit, the trend buffer sizes, a scale that
 * runs downwards and a file that does not exist.
 */
#include "core/channel_table_load.h"

#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace core;

namespace {

class ChannelTableLoadTest : public ::testing::Test {
protected:
    std::string write(const std::string& bytes)
    {
        const std::string path = (m_dir / "chanel.bas").string();
        // Binary mode keeps the 0D 0D 0A endings as given, and the temporary stream closes at the
        // end of the statement, so the file is complete before it is loaded.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    const testing_support::ScratchDir m_scratch;
    // Initialised from m_scratch, so it must stay declared after it.
    const std::filesystem::path m_dir = m_scratch.path();
};

// A line as the channel base editor writes it, 0D 0D 0A included.
std::string line(int i, int archived, const std::string& range = "(0.000,100.000)")
{
    return "T" + std::to_string(i) + "\\name/unit" + range + "0.000;100.000[0.000|100.000]R>0<"
           + std::to_string(archived) + "#1$" + std::to_string(100 + i) + ":1~a~свойство~1~2~WORD\r\r\n";
}

} // namespace

TEST_F(ChannelTableLoadTest, TwentyLinesLoadSeventeen)
{
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += line(i, 1);
    ChannelTable table;
    const ChannelTableLoad r = loadChannelTable(table, 1, write(text));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.count, 17);
    EXPECT_EQ(table.lastIndex(), 16);
    EXPECT_EQ(table.at(16).code, "T16");
    EXPECT_EQ(table.at(16).registerAddress, 116);
    EXPECT_TRUE(table.at(17).code.empty());
    EXPECT_EQ(table.at(0).kind, 'a');
    EXPECT_EQ(table.at(0).measured, 1);
    EXPECT_EQ(table.at(0).currentValue(), kNoValue);
}

TEST_F(ChannelTableLoadTest, TrendBuffersFollowThePeriodAndTheArchiveFlag)
{
    const std::string path = write(line(0, 1) + line(1, 0));
    struct Case {
        int tPeriod;
        std::size_t entries;
    };
    for (const Case c : {Case{10, 8640}, Case{100000, 0}}) {
        SCOPED_TRACE(c.tPeriod);
        ChannelTable table;
        loadChannelTable(table, c.tPeriod, path);
        // Both expected sizes equal 86400 / tPeriod in whole numbers: 86400 / 10 = 8640, and 86400
        // / 100000 = 0.
        EXPECT_EQ(table.at(0).trend.size(), c.entries);
        EXPECT_TRUE(table.at(1).trend.empty());
    }
}

TEST_F(ChannelTableLoadTest, InvertedRangeIsReadAndGivesNegatedPercent)
{
    ChannelTable table;
    loadChannelTable(table, 1, write(line(0, 1, "(100.000,0.000)")));
    const ChannelRecord& r = table.at(0);
    EXPECT_EQ(r.scaleLow, 100.0);
    EXPECT_EQ(r.scaleHigh, 0.0);
    // On a scale from 100 down to 0, 25 is (25 - 100) / (0 - 100) = 75 %. The result is not
    // clamped: 120 gives -20 %.
    EXPECT_DOUBLE_EQ(percentOfRange(r, 25), 75.0);
    EXPECT_DOUBLE_EQ(percentOfRange(r, 120), -20.0);
}

TEST_F(ChannelTableLoadTest, MissingFileGivesEmptyTableAndNamesTheFile)
{
    ChannelTable table;
    // Fills the table first, so that the failed load is seen to empty it and not merely to leave
    // it untouched.
    loadChannelTable(table, 1, write(line(0, 1)));
    ASSERT_EQ(table.count(), 1);

    const std::string missing = (m_dir / "nothing.bas").string();
    const ChannelTableLoad r = loadChannelTable(table, 1, missing);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(missing), std::string::npos);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(table.lastIndex(), -1);
}
