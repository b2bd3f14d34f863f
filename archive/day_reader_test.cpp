/*
 * Drives a DayReader through PageLines against day files written into a scratch folder, and checks
 * the line entries, limits and result of each read. A test loads the channel table, creates a
 * file, patches raw values into it at computed offsets, then reads and compares. The fixture's
 * clock stands at noon on 10 May 2026, which decides the source: 10 May of any year comes from the
 * trend buffers, another date from a file. The later tests cover the claim that lets one read run
 * at a time, reading in slices, and the reuse of line buffers.
 */
#include "archive/archive_fixture.h"
#include "archive/day_reader.h"
#include "platform/fake_clock.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <unistd.h>

using namespace archive;
using namespace archive::testing;

namespace {

// Holds what a reader refers to: table and clock are fixture members, so they outlive every reader
// and reading thread a test starts. Each test loads the table itself before it reads.
class DayReaderTest : public ::testing::Test {
protected:
    DayReaderTest()
        : m_clock({2026, 5, 0, 10, 12, 0, 0, 0})
    {
    }

    // A day file for 9 May with the given descriptors and period.
    void makeFile(const std::string& name, const std::vector<formats::ArchiveDescriptor>& d, int tPeriod = 30)
    {
        // An ASSERT in a helper returns from the helper alone; the test goes on with the failure
        // recorded.
        ASSERT_TRUE(formats::createDayFile(m_dir.file(name), {2026, 5, 0, 8, 0, 0, 0, 0}, d, tPeriod).ok());
    }
    // Overwrites one stored float in place. The offset counts from the start of the file, so
    // callers take it from valueOffset() or work it out by hand.
    void putValue(const std::string& name, std::uint64_t offset, float v)
    {
        // Opened without O_CREAT, so the file must have been made first, and without going through
        // openDayFile().
        const int fd = ::open(m_dir.file(name).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::uint8_t b[4];
        // The bytes go through the format's own encoder, so they are laid out as the reader
        // expects them.
        formats::encodeFloats(std::span<const float>(&v, 1), b);
        ASSERT_EQ(::pwrite(fd, b, 4, static_cast<off_t>(offset)), 4);
        ::close(fd);
    }
    // The default date is the day before the clock's, which sends the read to a file. At 30
    // seconds a slot the day has 86400 / 30 = 2880 slots; a test with another period must set
    // tPeriod itself.
    DayRequest request(PageKind kind, std::array<int, kPageLines> channels, CivilDate date = {2026, 5, 9}) const
    {
        DayRequest r;
        r.kind = kind;
        r.channels = channels;
        r.date = date;
        r.tPeriod = 30;
        return r;
    }
    DayReader reader() const { return DayReader(m_table, m_clock, m_dir.path()); }
    // The alarm limits sit one unit inside a rising range, so all four limits differ and a mix-up
    // between them would show. Passing low above high gives an inverted range.
    static formats::ArchiveDescriptor range(double low, double high, int decimals = 0)
    {
        formats::ArchiveDescriptor d;
        d.scaleLow = low;
        d.scaleHigh = high;
        d.alarmLow = low + 1;
        d.alarmHigh = high - 1;
        d.decimals = static_cast<std::int8_t>(decimals);
        return d;
    }

    testing_support::ScratchDir m_dir;
    platform::FakeClock m_clock;
    core::ChannelTable m_table;
};

constexpr std::array<int, kPageLines> kNoLines{-1, -1, -1, -1, -1, -1, -1, -1};

} // namespace

// Pins the file layout with a literal offset instead of valueOffset(). With 4 columns, slot 600 of
// column 2 is value 600 * 4 + 2 = 2402, which is 9608 bytes into the value area; 9870 therefore
// puts the start of that area at byte 262.
TEST_F(DayReaderTest, ValueOfColumnTwoSlot600ComesFromOffset9870)
{
    m_table.load(archivedChannels(4), 30);
    makeFile("0905.arh", std::vector<formats::ArchiveDescriptor>(4, range(0, 200)));
    putValue("0905.arh", 9870, 50.0f);
    std::array<int, kPageLines> ch = kNoLines;
    ch[5] = 2;
    PageLines lines(ch, 30);
    EXPECT_EQ(lines.readWith(reader(), request(PageKind::Analog, ch)), ReadResult::FromFile);
    const DayLines out = lines.snapshot();
    ASSERT_EQ(out.values[5].size(), 2880u);
    // 50 on a scale of 0 to 200 is 25 percent.
    EXPECT_DOUBLE_EQ(out.values[5][600], 25.0);
    EXPECT_TRUE(std::isnan(out.values[5][599])); // unwritten: no value
    EXPECT_EQ(out.limits[5], (LineLimits{0, 1, 199, 200, 0}));
    EXPECT_TRUE(out.values[0].empty());
}

TEST_F(DayReaderTest, AWholeDayAtPeriodOneIsReadToItsLastSlot)
{
    m_table.load(archivedChannels(3), 1);
    makeFile("0905.arh", std::vector<formats::ArchiveDescriptor>(3, range(0, 100)), 1);
    for (const std::int64_t slot : {0, 43200, 86399})
        putValue("0905.arh", formats::valueOffset(3, slot, 1), static_cast<float>(slot % 97));
    // Channel 1 is on the first and the last line, so one column has to fill two lines.
    const std::array<int, kPageLines> ch{1, -1, -1, -1, -1, -1, -1, 1};
    PageLines lines(ch, 1);
    DayRequest r = request(PageKind::Analog, ch);
    r.tPeriod = 1;
    EXPECT_EQ(lines.readWith(reader(), r), ReadResult::FromFile);
    const DayLines out = lines.snapshot();
    for (const std::size_t k : {0u, 7u}) {
        ASSERT_EQ(out.values[k].size(), 86400u);
        EXPECT_DOUBLE_EQ(out.values[k][0], 0.0);
        // On a scale of 0 to 100 the percentage equals the stored value: 43200 % 97 is 35 and
        // 86399 % 97 is 69.
        EXPECT_DOUBLE_EQ(out.values[k][43200], 43200 % 97);
        EXPECT_DOUBLE_EQ(out.values[k][86399], 86399 % 97);
        EXPECT_TRUE(std::isnan(out.values[k][86398]));
    }
}

TEST_F(DayReaderTest, AnalogAndDiscreteConversionsUseTheDescriptors)
{
    // Channel 1 is not archived: channel 2 is column 1.
    m_table.load({archivedChannel(0, 100), archivedChannel(0, 1, 0, 0), archivedChannel(0, 100)}, 30);
    // Both ranges are inverted, so the percentage falls as the value rises: 50 on 200 to 0 gives
    // (50 - 200) / (0 - 200) = 75 percent.
    makeFile("0905.arh", {range(200, 0), range(100, 0, 1)});
    const struct {
        std::int64_t slot;
        float v0, v1;
        double analog0, analog1, discrete0;
    } cases[] = {
        {0, 50, 12.625f, 75, 87.375, 1}, // not rounded to the descriptor's decimals
        {1, 0, 1, 100, 99, 0},
        {2, -1, 0, 100.5, 100, 0},
        {3, 1, 100, 99.5, 0, 1},
    };
    // Values outside the scale are not clamped: -1 on 200 to 0 is expected as 100.5 percent. The
    // discrete page ignores the scale and asks whether the value is above 0, so -1 reads as off.
    for (const auto& c : cases) {
        putValue("0905.arh", formats::valueOffset(2, c.slot, 0), c.v0);
        putValue("0905.arh", formats::valueOffset(2, c.slot, 1), c.v1);
    }
    const std::array<int, kPageLines> ch{0, 2, 1, -1, -1, -1, -1, 0};

    PageLines analog(ch, 30);
    EXPECT_EQ(analog.readWith(reader(), request(PageKind::Analog, ch)), ReadResult::FromFile);
    PageLines discrete(ch, 30);
    EXPECT_EQ(discrete.readWith(reader(), request(PageKind::Discrete, ch)), ReadResult::FromFile);
    const DayLines a = analog.snapshot();
    const DayLines d = discrete.snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_DOUBLE_EQ(a.values[0][c.slot], c.analog0);
        EXPECT_DOUBLE_EQ(a.values[7][c.slot], c.analog0);
        EXPECT_DOUBLE_EQ(a.values[1][c.slot], c.analog1);
        EXPECT_DOUBLE_EQ(d.values[0][c.slot], c.discrete0);
    }
    EXPECT_TRUE(std::isnan(d.values[1][4])); // a slot never written is no value, not "On"
    // The line of the channel that is not archived holds no value.
    EXPECT_TRUE(std::all_of(a.values[2].begin(), a.values[2].end(), [](double v) { return std::isnan(v); }));
    EXPECT_EQ(a.values[2].size(), 2880u);
    // A line without a column keeps the limits shown before the read, which for new lines are the
    // defaults.
    EXPECT_EQ(a.limits[2], LineLimits{});
    EXPECT_EQ(d.limits[0], LineLimits{}); // the discrete page takes no limits
}

TEST_F(DayReaderTest, TodaysDayAndMonthInAnyYearCopyTheTrends)
{
    m_table.load(archivedChannels(2), 30);
    for (std::size_t s = 0; s < 2880; ++s)
        m_table.at(1).trend.setValue(s, static_cast<double>(s) / 10);
    const std::array<int, kPageLines> ch{1, -1, -1, -1, -1, -1, -1, -1};
    // At noon the present slot is 43200 / 30 = 1440, so slots 0 to 1440 are copied and the rest
    // stay without a value, although the loop above filled the whole buffer.
    PageLines lines(ch, 30);
    // No day file exists at all: the trends are used, not a file.
    EXPECT_EQ(lines.readWith(reader(), request(PageKind::Analog, ch, {2019, 5, 10})), ReadResult::FromTrends);
    const DayLines out = lines.snapshot();
    ASSERT_EQ(out.values[0].size(), 2880u);
    // 12:00:00 is slot 1440; the slots after it lie in the future, whatever
    // the buffer still holds there.
    EXPECT_DOUBLE_EQ(out.values[0][1440], 144.0);
    EXPECT_TRUE(std::isnan(out.values[0][1441]));
    EXPECT_TRUE(out.values[1].empty());

    // The trend thread's entry for a channel not acquired yet is no value.
    m_table.at(1).trend.setValue(100, core::kNoValue);
    lines.readWith(reader(), request(PageKind::Analog, ch, {2026, 5, 10}));
    EXPECT_TRUE(std::isnan(lines.snapshot().values[0][100]));
    // The trend entry is kept as a float, so 10.1 comes back as the nearest float widened to
    // double, which is not the double 10.1.
    EXPECT_EQ(lines.snapshot().values[0][101], static_cast<double>(10.1f)); // held as the day file holds it
}

TEST_F(DayReaderTest, AnotherYearReadsItsYearFileWhenThere)
{
    m_table.load(archivedChannels(1), 30);
    makeFile("0905.arh", {range(0, 100)});
    putValue("0905.arh", formats::valueOffset(1, 0, 0), 10);
    const std::array<int, kPageLines> ch{0, -1, -1, -1, -1, -1, -1, -1};
    // No year file exists yet, so the name falls back to day and month, though the date is in
    // 2025.
    EXPECT_EQ(reader().fileNameFor(request(PageKind::Analog, ch, {2025, 5, 9})), "0905.arh");

    makeFile("0905-2025.arh", {range(0, 100)});
    putValue("0905-2025.arh", formats::valueOffset(1, 0, 0), 20);
    PageLines lines(ch, 30);
    lines.readWith(reader(), request(PageKind::Analog, ch, {2025, 5, 9}));
    EXPECT_DOUBLE_EQ(lines.snapshot().values[0][0], 20);
    // A date in the clock's own year skips the year-file lookup, so it reads 10 from the plain
    // file even with the year file beside it.
    lines.readWith(reader(), request(PageKind::Analog, ch, {2026, 5, 9}));
    EXPECT_DOUBLE_EQ(lines.snapshot().values[0][0], 10);
}

TEST_F(DayReaderTest, MissingLockedAndShortFilesLeaveTheBuffersSound)
{
    m_table.load(archivedChannels(1), 30);
    const std::array<int, kPageLines> ch{0, -1, -1, -1, -1, -1, -1, -1};
    PageLines lines(ch, 30);
    // The size is checked as well because all_of is true for an empty vector.
    auto allNoValue = [&] {
        const std::vector<double> v = lines.snapshot().values[0];
        return v.size() == 2880 && std::all_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
    };
    EXPECT_EQ(lines.readWith(reader(), request(PageKind::Analog, ch)), ReadResult::NoFile);
    EXPECT_TRUE(allNoValue());

    makeFile("0905.arh", {range(0, 100)});
    {
        // Holds the file's lock until the end of the block; a second open is refused even within
        // the same process and in Read mode.
        formats::DayFileOpen other = formats::openDayFile(m_dir.file("0905.arh"), formats::DayFile::Mode::Read);
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(lines.readWith(reader(), request(PageKind::Analog, ch)), ReadResult::NotOpenable);
    }

    // Cut to 100 whole slots and a part of the next.
    std::filesystem::resize_file(m_dir.file("0905.arh"), formats::slotOffset(1, 100) + 2);
    EXPECT_EQ(lines.readWith(reader(), request(PageKind::Analog, ch)), ReadResult::TooShort);
    // Slot 99 is the last whole slot left, so this write stays inside the cut file and does not
    // lengthen it.
    putValue("0905.arh", formats::valueOffset(1, 99, 0), 12);
    EXPECT_EQ(lines.readWith(reader(), request(PageKind::Analog, ch)), ReadResult::TooShort);
    const DayLines out = lines.snapshot();
    EXPECT_DOUBLE_EQ(out.values[0][99], 12.0);
    EXPECT_TRUE(std::isnan(out.values[0][100])); // beyond the file: no value

    // A file that does not even hold its header leaves nothing of the day before.
    std::filesystem::resize_file(m_dir.file("0905.arh"), 10);
    // Same result as for a partly filled file, but here the header fails to read, so every slot is
    // blanked, including slot 99 that held 12 a moment ago.
    EXPECT_EQ(lines.readWith(reader(), request(PageKind::Analog, ch)), ReadResult::TooShort);
    EXPECT_TRUE(allNoValue());
}

TEST_F(DayReaderTest, ASecondReadWhileOneRunsIsIgnored)
{
    m_table.load(archivedChannels(1), 30);
    const std::array<int, kPageLines> ch{0, -1, -1, -1, -1, -1, -1, -1};
    auto lines = std::make_shared<PageLines>(ch, 30);
    // Takes the claim by hand to stand for a running read, which makes both refusals below certain
    // without any timing.
    ASSERT_TRUE(lines->tryBeginRead());
    EXPECT_EQ(lines->readWith(reader(), request(PageKind::Analog, ch)), ReadResult::Busy);
    EXPECT_FALSE(startDayRead(lines, reader(), request(PageKind::Analog, ch)).joinable());
    // Reads and gives the claim back; without it the thread started below would be refused too.
    lines->readClaimed(reader(), request(PageKind::Analog, ch));

    // The page may go while its read runs: the thread keeps the lines alive.
    std::promise<ReadResult> done;
    // The pointer is moved in, so the thread ends up as the sole owner of the lines. The thread is
    // declared after the promise and is joined before the promise is destroyed.
    std::jthread t = startDayRead(std::move(lines), reader(), request(PageKind::Analog, ch),
        [&](ReadResult r) { done.set_value(r); });
    ASSERT_TRUE(t.joinable());
    EXPECT_EQ(done.get_future().get(), ReadResult::NoFile);
}

TEST_F(DayReaderTest, AWideFileIsReadAcrossItsWholeDayInSlices)
{
    // Sixteen columns at T = 1 are enough values to be read in several slices
    // at once; every slot of every line must come from its own place.
    constexpr int kColumns = 16;
    m_table.load(archivedChannels(kColumns), 1);
    std::vector<formats::ArchiveDescriptor> d;
    // Each column has its own scale, so a value taken from a neighbouring column gives a wrong
    // percentage.
    for (int j = 0; j < kColumns; ++j)
        d.push_back(range(0, 1000 + j));
    makeFile("0905.arh", d, 1);
    const std::int64_t slots = formats::periodsPerDay(1);
    std::vector<float> values(static_cast<std::size_t>(slots * kColumns));
    // Neighbouring slots differ as well: slot 3 of column 2 holds 21 + 26 = 47, slot 4 holds 54. A
    // shift by one slot or one column shows up.
    for (std::int64_t s = 0; s < slots; ++s)
        for (int j = 0; j < kColumns; ++j)
            values[static_cast<std::size_t>(s * kColumns + j)] = static_cast<float>((s * 7 + j * 13) % 1000);
    std::vector<std::uint8_t> bytes(values.size() * 4);
    formats::encodeFloats(values, bytes.data());
    {
        const int fd = ::open(m_dir.file("0905.arh").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const auto at = static_cast<off_t>(formats::valueAreaOffset(kColumns));
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    // No line sits on the column of its own number, and the first and last columns are both used.
    const std::array<int, kPageLines> ch{15, 0, 7, 8, -1, 3, 12, 1};
    PageLines lines(ch, 1);
    DayRequest r = request(PageKind::Analog, ch);
    r.tPeriod = 1;
    ASSERT_EQ(lines.readWith(reader(), r), ReadResult::FromFile);
    const DayLines out = lines.snapshot();
    for (int k = 0; k < kPageLines; ++k) {
        SCOPED_TRACE(k);
        const int j = ch[static_cast<std::size_t>(k)];
        if (j < 0) {
            EXPECT_TRUE(out.values[static_cast<std::size_t>(k)].empty());
            continue;
        }
        const std::vector<double>& line = out.values[static_cast<std::size_t>(k)];
        ASSERT_EQ(static_cast<std::int64_t>(line.size()), slots);
        std::int64_t wrong = 0;
        // Compared exactly, so the division comes before the multiplication by 100; another order
        // could round differently. NaN differs from everything and counts as wrong. Counting gives
        // one failure per line instead of one per slot.
        for (std::int64_t s = 0; s < slots; ++s)
            wrong += line[static_cast<std::size_t>(s)] !=
                static_cast<double>(values[static_cast<std::size_t>(s * kColumns + j)]) / (1000 + j) * 100.0;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(DayReaderTest, LinesKeptFromAReadStayAsTheyWereWhileLaterReadsFillOthers)
{
    m_table.load(archivedChannels(1), 30);
    const std::array<int, kPageLines> ch{0, -1, -1, -1, -1, -1, -1, -1};
    makeFile("0905.arh", {range(0, 100)});
    putValue("0905.arh", formats::valueOffset(1, 100, 0), 40.0f);
    auto lines = std::make_shared<PageLines>(ch, 30);
    ASSERT_EQ(lines->readWith(reader(), request(PageKind::Analog, ch)), ReadResult::FromFile);
    // Holding this pointer keeps the buffer out of the spares, so the next read has to fill
    // another one.
    std::shared_ptr<const DayLines> kept = lines->current();

    // The next read runs on a thread of its own while the kept lines are read here.
    putValue("0905.arh", formats::valueOffset(1, 100, 0), 60.0f);
    std::promise<ReadResult> done;
    // The callback runs after the claim is given back, so once the future is ready a further read
    // is not refused as Busy.
    std::jthread t = startDayRead(lines, reader(), request(PageKind::Analog, ch), [&](ReadResult r) { done.set_value(r); });
    double sum = 0;
    for (double v : kept->values[0])
        sum += std::isnan(v) ? 0 : v;
    EXPECT_EQ(done.get_future().get(), ReadResult::FromFile);
    t.join();
    // Slot 100 is the one written slot, so the sum is its 40; any value from the later read would
    // change it.
    EXPECT_DOUBLE_EQ(sum, 40.0);
    EXPECT_DOUBLE_EQ(kept->values[0][100], 40.0);
    EXPECT_DOUBLE_EQ(lines->current()->values[0][100], 60.0);

    // Let go, the kept buffer serves a later read: a day without a file
    // leaves nothing of what it held.
    kept.reset();
    // Two buffers are in use by now, one last holding 40 and the other 60. Each read fills the
    // spare and frees the one shown, so two passes put both to the test.
    for (int day : {8, 7}) {
        EXPECT_EQ(lines->readWith(reader(), request(PageKind::Analog, ch, {2026, 5, day})), ReadResult::NoFile);
        // The reference outlives the temporary pointer because the lines still hold the buffer
        // until the next pass reads again.
        const std::vector<double>& v = lines->current()->values[0];
        EXPECT_EQ(v.size(), 2880u);
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) << day;
    }
}
