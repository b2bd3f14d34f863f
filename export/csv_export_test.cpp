/*
 * Tests the text export against expected values worked out independently: printf for the numbers,
 * slot index times period for the times. The archive tests write a day file into the fixture's
 * directory m_dir, export it, and then check the text, the result fields or the error. Several
 * also count the directory's entries, because a leftover partial file would show there as one
 * entry too many. The last test leaves the exporter out and drives MappedBytes directly. Fork,
 * resource limits and file descriptors are used, so the tests need a POSIX system.
 */
#include "export/csv_export.h"
#include "export/day_source.h"
#include "export/export_fixture.h"
#include "export/number_text.h"

#include "formats/day_file_io.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace arkivo::testing;

std::string printf3(float v)
{
    // Widening to double is exact, so printf rounds the float's own value. The longest text, that
    // of -FLT_MAX, takes 44 characters: a sign, 39 digits, the point and three decimals.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v));
    return buf;
}

std::string fixed3(float v)
{
    // appendFixed3 returns the end of its text, and the string is cut there, so the buffer needs
    // no terminating zero.
    char buf[arkivo::kMaxFixed3Chars];
    return std::string(buf, arkivo::appendFixed3(buf, v));
}

TEST(Fixed3, MatchesPrintfRounding)
{
    // 0.0625 and 0.1875 are exact in binary and lie halfway between two thousandths; with ties to
    // even they print as 0.062 and 0.188. Values such as 0.0005f only look like ties, since the
    // stored float is slightly off. -1e-4f must keep its sign as -0.000, and 8388607.5f is the
    // largest float that still has a fraction.
    const float cases[] = {0.0f, -0.0f, -0.5f, 250.0f, 11111.0f, 12.5f, 0.0625f, 0.1875f,
                           -0.0625f, 2.0005f, 0.0005f, 0.0015f, 1e-4f, -1e-4f, 999.9995f,
                           123456.789f, 1e15f, 9.3e15f, 1e20f, FLT_MAX, -FLT_MAX, FLT_MIN,
                           FLT_TRUE_MIN, 8388607.5f, INFINITY, -INFINITY, NAN, -NAN};
    for (float v : cases)
        EXPECT_EQ(fixed3(v), printf3(v)) << "value " << v;

    // Every float shape: random bit patterns and every multiple of 1/1024 up to ±64.
    std::mt19937 rng(20261218);
    // Raw bit patterns also reach subnormals, infinities and NaNs, which a distribution over
    // values would hardly give. The fixed seed makes a failure repeatable, and the message prints
    // the bits because a NaN's value would not identify it.
    for (int i = 0; i < 300000; ++i) {
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        ASSERT_EQ(fixed3(v), printf3(v)) << "bits " << std::bit_cast<std::uint32_t>(v);
    }
    // Division by 1024 is exact, so real ties come up regularly: k = 64 gives 0.0625, or 62.5
    // thousandths, and every 128th k after it is a tie again.
    for (int k = -65536; k <= 65536; ++k) {
        const float v = static_cast<float>(k) / 1024.0f;
        ASSERT_EQ(fixed3(v), printf3(v)) << "value " << k << "/1024";
    }
}

TEST(ExportPeriod, IsTheRoundedQuotientOfTheDay)
{
    // 768 and 256 slots give exactly 112.5 and 337.5, which ties to even turn into 112 and 338;
    // rounding half up would break the first. 200000 slots give 0.432 and so a period of 0, while
    // 0 slots return before the division.
    struct Case {
        std::int64_t slots;
        std::int64_t period;
    } const cases[] = {{1441, 60}, {86401, 1}, {12343, 7}, {2881, 30}, {289, 299},
                       {145, 596}, {768, 112}, {256, 338}, {1, 86400}, {0, 0}, {200000, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(arkivo::exportPeriod(c.slots), c.period) << c.slots << " slots";
}

TEST(CsvName, ReplacesTheLastThreeCharacters)
{
    EXPECT_EQ(arkivo::csvNameFor("1712.arh"), "1712.csv");
    EXPECT_EQ(arkivo::csvNameFor("/data/arch/0503.arh"), "/data/arch/0503.csv");
    // Only the length counts here: the three characters go whatever their case, and the dot before
    // them stays.
    EXPECT_EQ(arkivo::csvNameFor("0503.ARH"), "0503.csv");
}

TEST_F(ArchiveExport, PeriodSixtyTenColumnsGivesTheWholeDay)
{
    const std::string bytes = dayFileBytes(10, unwritten(10, 1441));
    // Checks the fixture before the exporter: 1441 slots of 10 four-byte floats are 57640 bytes,
    // which leaves 628 for the rest of the file.
    ASSERT_EQ(bytes.size(), 58268u);
    const std::vector<std::string> lines = exportLines(write("1712.arh", bytes));

    ASSERT_EQ(lines.size(), 1441u);
    std::string unwrittenValues;
    for (int j = 0; j < 10; ++j)
        unwrittenValues += ";11111.000";
    EXPECT_EQ(lines.front(), "00:00:00" + unwrittenValues);
    EXPECT_EQ(lines[1], "00:01:00" + unwrittenValues);
    // Slot 1440 starts at 1440 × 60 = 86400 seconds. The plain text prints that as 24:00:00 and
    // does not wrap to the next day.
    EXPECT_EQ(lines.back(), "24:00:00" + unwrittenValues);
}

TEST_F(ArchiveExport, PeriodSevenEndsBeforeMidnight)
{
    const std::vector<std::string> lines =
        exportLines(write("0503.arh", dayFileBytes(1, unwritten(1, 12343))));
    ASSERT_EQ(lines.size(), 12343u);
    EXPECT_EQ(lines[0], "00:00:00;11111.000");
    EXPECT_EQ(lines[1], "00:00:07;11111.000");
    // 86400 / 12343 is just under 7 and rounds to 7, so the last slot starts at 12342 × 7 = 86394
    // seconds, six short of midnight.
    EXPECT_EQ(lines.back(), "23:59:54;11111.000");
}

TEST_F(ArchiveExport, ValuesInColumnOrderWithThreeDecimals)
{
    std::vector<float> values = unwritten(2, 1441);
    // Values lie slot by slot, so column j of slot s is at s * columns + j. Slot 61 starts at 3660
    // seconds, 01:01:00, and slot 100 at 6000 seconds, 01:40:00.
    values[61 * 2] = 12.5f;
    values[100 * 2] = -0.5f;
    values[100 * 2 + 1] = 250.0f;
    // Bytes after the last whole slot are not part of any line.
    const std::string file = write("0101.arh", dayFileBytes(2, values) + "\x01\x02\x03");
    const std::vector<std::string> lines = exportLines(file);

    ASSERT_EQ(lines.size(), 1441u);
    EXPECT_EQ(lines[61], "01:01:00;12.500;11111.000");
    EXPECT_EQ(lines[100], "01:40:00;-0.500;250.000");
    EXPECT_EQ(lines.back(), "24:00:00;11111.000;11111.000");
}

TEST_F(ArchiveExport, AWholeDayMatchesAPrintfExportByteForByte)
{
    // Enough values that several threads format blocks of it.
    const int columns = 3;
    const int count = 86401;
    std::vector<float> values(static_cast<std::size_t>(columns) * count);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> spread(-2000.0f, 2000.0f);
    // Every seventh value is the no-value marker, and as 7 and 3 share no factor it falls in each
    // column in turn. The divisor runs from 1 to 2048, so magnitudes reach from thousands down to
    // below one.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = i % 7 == 0 ? 11111.0f : spread(rng) / static_cast<float>(1 << (i % 12));
    const std::string file = write("2902.arh", dayFileBytes(columns, values));

    std::string expected;
    char buf[64];
    for (int s = 0; s < count; ++s) {
        std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", s / 3600, (s % 3600) / 60, s % 60);
        expected += buf;
        for (int j = 0; j < columns; ++j) {
            std::snprintf(buf, sizeof buf, ";%.3f",
                          static_cast<double>(values[static_cast<std::size_t>(s * columns + j)]));
            expected += buf;
        }
        expected += "\r\n";
    }
    const arkivo::ExportResult r = arkivo::exportDayFile(file);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.lines, count);
    EXPECT_EQ(r.period, 1);
    const std::string text = readAll(m_dir / "2902.csv");
    // Sizes are compared first and the texts only as a bool, so that a mismatch does not print
    // megabytes of text into the log.
    ASSERT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
}

TEST_F(ArchiveExport, SameFileTwiceReplacesTheText)
{
    std::vector<float> values = unwritten(3, 2881);
    const std::string file = write("1712.arh", dayFileBytes(3, values));
    ASSERT_TRUE(arkivo::exportDayFile(file).ok());
    const std::string first = readAll(m_dir / "1712.csv");

    ASSERT_TRUE(arkivo::exportDayFile(file).ok());
    EXPECT_EQ(readAll(m_dir / "1712.csv"), first);

    values[2] = 7.25f;
    write("1712.arh", dayFileBytes(3, values));
    const arkivo::ExportResult again = arkivo::exportDayFile(file);
    ASSERT_TRUE(again.ok()) << again.error;
    const std::string replaced = readAll(m_dir / "1712.csv");
    // One value changed, the third column of slot 0: the nine characters of 11111.000 give way to
    // the five of 7.250.
    EXPECT_EQ(replaced.size(), first.size() - 9 + 5);
    EXPECT_EQ(linesOf(replaced).front(), "00:00:00;11111.000;11111.000;7.250");
    // The day file and its text; a temporary file left by one of the three exports would make it
    // three.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);
}

TEST_F(ArchiveExport, ProgressMovesAFewHundredTimesAndEndsFull)
{
    const std::string file = write("0202.arh", dayFileBytes(1, unwritten(1, 86401)));
    std::vector<std::int64_t> seen;
    const arkivo::ExportResult r = arkivo::exportDayFile(
        file, [&](std::int64_t done, std::int64_t total) {
            EXPECT_EQ(total, 86401);
            seen.push_back(done);
        });
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.lines, 86401);
    ASSERT_FALSE(seen.empty());
    // One column gives blocks of 86401 / 64 = 1350 slots, so 65 blocks, the last with a single
    // slot. Each is longer than the progress step of 432 and is reported; with the call at 0 that
    // makes 66. The closing report after the commit repeats the last position and is dropped.
    EXPECT_LE(seen.size(), 300u);
    EXPECT_GE(seen.size(), 20u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 86401);
}

TEST_F(ArchiveExport, RefusalsNameTheFileAndWriteNothing)
{
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
        bool create;
    } const cases[] = {
        {"missing file", "0404.arh", "", false},
        {"empty day file", "0505.arh", "", true},
        {"shorter than the header", "0606.arh", std::string(10, '\x01'), true},
        {"no columns", "0707.arh", dayFileBytes(0, {}), true},
        {"negative columns", "0808.arh", dayFileBytes(-3, {}), true},
        {"descriptors cut short", "0909.arh", dayFileBytes(4, {}).substr(0, 100), true},
        {"no whole slot", "1010.arh", dayFileBytes(2, {}) + "\x01\x02\x03\x04\x05", true},
        {"name not ending in arh", "1111.csv", dayFileBytes(1, unwritten(1, 3)), true},
        {"name not ending in arh", "1212.dat", dayFileBytes(1, unwritten(1, 3)), true},
    };
    // The two wrongly named files hold valid days, so only the name can refuse them. For 1111.csv
    // the derived output name would be the day file itself.
    for (const Case& c : cases) {
        const std::string path = c.create ? write(c.name, c.bytes) : (m_dir / c.name).string();
        // Counted after the input is written, so that an output or partial file made by the
        // refused export changes the number.
        const auto before = std::distance(fs::directory_iterator(m_dir), fs::directory_iterator());
        const arkivo::ExportResult r = arkivo::exportDayFile(path);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error.find(path), std::string::npos) << c.what << ": " << r.error;
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), before)
            << c.what;
        if (c.create) {
            EXPECT_EQ(readAll(path), c.bytes) << c.what;
        }
    }
    // An empty path leaves no file to name, so only the presence of an error text is checked.
    const arkivo::ExportResult none = arkivo::exportDayFile("");
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(none.error.empty());
}

TEST_F(ArchiveExport, RefusesAFileHeldByAnotherProgram)
{
    const std::string file = write("1712.arh", dayFileBytes(1, unwritten(1, 10)));
    // The holder is a second open in this same process, so the test relies on a lock that
    // conflicts between two opens and not only between processes.
    formats::DayFileOpen holder = formats::openDayFile(file, formats::DayFile::Mode::Write);
    ASSERT_TRUE(holder.ok()) << holder.errorText;

    const arkivo::ExportResult r = arkivo::exportDayFile(file);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(file), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(m_dir / "1712.csv"));

    // Closing the holder must be enough to free the file: the same export then succeeds.
    holder.file.close();
    EXPECT_TRUE(arkivo::exportDayFile(file).ok());
}

// The text is made from the day file mapped in memory: Orvello must not write
// the file meanwhile, and may again as soon as the export is over.
TEST_F(ArchiveExport, TheDayFileStaysLockedWhileExportedAndIsFreedAfter)
{
    const std::string file = write("1712.arh", dayFileBytes(2, unwritten(2, 86401)));
    for (const arkivo::ExportFormat format : {arkivo::ExportFormat::Plain, arkivo::ExportFormat::Table}) {
        arkivo::ExportOptions options;
        options.format = format;
        int tries = 0;
        int refused = 0;
        // The callback runs on the thread that called the export, so plain counters will do. Each
        // call tries to open the day file for writing and counts the refusals that report it
        // locked.
        const arkivo::ExportResult r = arkivo::exportDayFile(file, options, [&](std::int64_t, std::int64_t) {
            ++tries;
            const formats::DayFileOpen other = formats::openDayFile(file, formats::DayFile::Mode::Write);
            refused += other.error == formats::DayFileError::Locked;
        });
        ASSERT_TRUE(r.ok()) << r.error;
        // One call comes at position 0 before any text is written; more than one shows that the
        // lock was also probed during the writing, and keeps the next check from passing on no
        // tries.
        EXPECT_GT(tries, 1);
        EXPECT_EQ(refused, tries);
        EXPECT_TRUE(formats::openDayFile(file, formats::DayFile::Mode::Write).ok());
    }
}

// A write refused half way while worker threads still format blocks (a
// file-size limit here, a full disk alike): every thread stops, the older text
// stays as it was and no partial file is left.
TEST_F(ArchiveExport, AWriteRefusedWhileThreadsFormatLeavesTheOldTextAndNoPartialFile)
{
    // 17 × 86401 is 1468817 values, enough for workerCount() to ask for seven threads where the
    // machine has the cores.
    constexpr int kColumns = 17;
    std::vector<float> values(static_cast<std::size_t>(kColumns) * 86401);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % 977) * 0.25f;
    const std::string file = write("1712.arh", dayFileBytes(kColumns, values));
    write("1712.csv", "older text\r\n");

    // The size limit and the ignored signal apply to a whole process, so the export runs in a
    // child and the test process keeps its own settings.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered, to 1 MiB. A line here takes at least 112 bytes, so the
        // whole text would exceed 9 MB and the limit is met early. SIGXFSZ must be ignored, or its
        // default action would end the child before write() could return an error.
        limit.rlim_cur = 1 << 20;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        // The child reports through its exit code, since a failed expectation in it would not
        // reach the parent. _exit skips the exit handlers and buffered output copied from the
        // parent.
        const arkivo::ExportResult r = arkivo::exportDayFile(file);
        ::_exit(!r.ok() && r.error.find("1712.csv") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal ended the child, so a crash while the threads stop is told apart from a
    // wrong result.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(m_dir / "1712.csv"), "older text\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);
}

TEST_F(ArchiveExport, RefusesAnOutputThatCannotBeCreatedAndKeepsTheOldOne)
{
    const std::string file = write("1712.arh", dayFileBytes(1, unwritten(1, 10)));
    // A directory under the output's name cannot be replaced by a file, so the export must fail
    // and leave it in place.
    fs::create_directory(m_dir / "1712.csv");
    const arkivo::ExportResult r = arkivo::exportDayFile(file);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find((m_dir / "1712.csv").string()), std::string::npos) << r.error;
    EXPECT_TRUE(fs::is_directory(m_dir / "1712.csv"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);

    // The temporary file beside the output cannot be made either.
    const std::string elsewhere = write("0101.arh", dayFileBytes(1, unwritten(1, 10)));
    // Occupies the exact temporary name, output path plus process id plus ".part"; if that naming
    // changes, this line must change with it.
    fs::create_directory(m_dir / ("0101.csv." + std::to_string(::getpid()) + ".part"));
    EXPECT_FALSE(arkivo::exportDayFile(elsewhere).ok());
    EXPECT_FALSE(fs::exists(m_dir / "0101.csv"));
}


// Pages of a mapped day file given back while an export goes read the file's
// bytes again when touched: nothing is lost, wherever the line is drawn.
TEST_F(ArchiveExport, AMappedSourceGivesBackPagesItIsDoneWithAndStillReadsThem)
{
    std::string bytes(9u << 20, '\0');
    // A varying pattern, so that a page coming back filled with zeros would fail the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string path = write("mapped.bin", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    arkivo::MappedBytes mapped;
    // The mapping stays valid after its descriptor is closed, so the reads below do not depend on
    // fd.
    ASSERT_TRUE(mapped.map(fd, bytes.size()));
    ::close(fd);
    // Inside the first page, on a 4096-byte boundary, at an unaligned place in the middle, at the
    // very end, and far beyond the 9 MiB mapped. The rounds share one mapping, so later ones
    // release again what earlier ones gave back.
    const std::uint64_t ends[] = {1, 4096, (5u << 20) + 123, 9u << 20, 20u << 20};
    for (std::uint64_t end : ends) {
        SCOPED_TRACE(end);
        // Reads the whole mapping before the release, so that its pages have been touched; the
        // comparison after it then has to get released ones from the file again.
        EXPECT_EQ(std::memcmp(mapped.data(), bytes.data(), bytes.size()), 0);
        mapped.release(end);
        EXPECT_EQ(std::memcmp(mapped.data(), bytes.data(), bytes.size()), 0);
    }
}

} // namespace
