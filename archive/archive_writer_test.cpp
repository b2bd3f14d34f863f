#include "archive/archive_fixture.h"
#include "archive/archive_start.h"
#include "archive/archive_writer.h"
#include "archive/conversions.h"
#include "core/trend_thread.h"
#include "platform/fake_clock.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

using namespace archive;
using namespace archive::testing;
using namespace std::chrono_literals;

namespace {

// The slots of a day file whose first column holds a value.
std::vector<std::int64_t> writtenSlots(const std::string& path)
{
    std::vector<std::int64_t> written;
    const formats::DayFileData d = readAll(path);
    for (std::int64_t s = 0; s < d.slotCount; ++s)
        if (d.value(s, 0) != formats::kNoValueMarker)
            written.push_back(s);
    return written;
}

class ArchiveThreadsTest : public ::testing::Test {
protected:
    void load(std::vector<core::ChannelDescription> channels, int tPeriod)
    {
        m_table.load(channels, tPeriod);
        m_files = std::make_unique<DayFiles>(m_table, m_status, m_dir.path(), tPeriod);
        setValues(1);
    }
    ArchiveStart::Result startArchive() { return ArchiveStart(*m_files, m_clock).run(); }
    // The constructor takes its schedule from the clock, so set the time before calling this. No
    // thread starter is passed, so the next day's file is made inside pass() and is there when
    // pass() returns.
    std::unique_ptr<ArchiveWriter> writer() { return std::make_unique<ArchiveWriter>(*m_files, m_clock); }
    // Gives channel i the value v + i, so that a value read back also shows its column: after
    // setValues(5), column 9 holds 14.
    void setValues(double v)
    {
        for (int i = 0; i <= m_table.lastIndex(); ++i)
            m_table.at(i).value = v + i;
    }
    // Slots of the file whose first column is not the marker.
    std::vector<std::int64_t> writtenSlots(const std::string& name)
    {
        // Judges a slot by its first column alone, so channel 0 must never be given the marker
        // itself as a value.
        const formats::DayFileData d = readAll(m_dir.file(name));
        std::vector<std::int64_t> out;
        for (std::int64_t s = 0; s < d.slotCount; ++s)
            if (d.value(s, 0) != formats::kNoValueMarker)
                out.push_back(s);
        return out;
    }

    testing_support::ScratchDir m_dir;
    platform::FakeClock m_clock;
    core::ChannelTable m_table;
    ArchiveStatus m_status;
    std::unique_ptr<DayFiles> m_files;
};

} // namespace

TEST_F(ArchiveThreadsTest, FirstSlotAtOnceThenOnePerPeriod)
{
    load(archivedChannels(10), 30);
    m_clock.set(2026, 5, 10, 10, 0, 30);
    EXPECT_EQ(startArchive(), ArchiveStart::Result::Created);
    // At period 30 a file has 86400 / 30 + 1 = 2881 slots; ten 4-byte floats in each make 115240
    // bytes, and the other 628 lie outside the slots.
    EXPECT_EQ(fileBytes(m_dir.file("1005.arh")).size(), 115868u);
    EXPECT_EQ(m_table.archivedCount.load(), 10);

    auto w = writer();
    setValues(5);
    w->pass();
    // 10:00:30 is second 36030, and 36030 / 30 = 1201. The slot is due at once because begin()
    // puts the schedule one period back, at 10:00:00.
    EXPECT_EQ(writtenSlots("1005.arh"), std::vector<std::int64_t>{1201});
    setValues(7);
    // A hundred passes of 300 ms lead to 10:01:00. The ones before it find less than 30 s since
    // the scheduled 10:00:30 and write nothing; the last writes slot 1202.
    while (m_clock.now().secondsOfDay() < 10 * 3600 + 60) {
        m_clock.advance(300ms);
        w->pass();
    }
    EXPECT_EQ(writtenSlots("1005.arh"), (std::vector<std::int64_t>{1201, 1202}));
    const formats::DayFileData d = readAll(m_dir.file("1005.arh"));
    EXPECT_EQ(d.value(1201, 0), 5.0f);
    EXPECT_EQ(d.value(1201, 9), 14.0f);
    EXPECT_EQ(d.value(1202, 3), 10.0f);
    EXPECT_EQ(m_status.slotsWritten.load(), 2u);
    const LastSlot last = m_status.lastSlot();
    EXPECT_EQ(last.file, "1005.arh");
    EXPECT_EQ(last.slot, 1202);
    EXPECT_EQ(last.secondOfDay, 10 * 3600 + 60);
}

TEST_F(ArchiveThreadsTest, LaggingWriterWritesTheFollowingSlotsOnePerPass)
{
    load(archivedChannels(2), 30);
    m_clock.set(2026, 5, 10, 10, 0, 30);
    startArchive();
    auto w = writer();
    w->pass();
    m_clock.set(2026, 5, 10, 10, 2, 30); // the machine was busy for two minutes
    // Each pass moves the schedule on by one period, from 10:00:30 to 10:02:30 in four passes, and
    // writes slots 1202 to 1205. The fifth pass, after the loop, finds nothing due.
    for (int pass = 0; pass < 4; ++pass) {
        setValues(100 + pass);
        w->pass();
    }
    w->pass();
    EXPECT_EQ(writtenSlots("1005.arh"), (std::vector<std::int64_t>{1201, 1202, 1203, 1204, 1205}));
    // Slot 1204 was written by the third pass, which set 102, and channel 1 adds 1. Late slots
    // carry the values current when they are written, not those of their own time.
    EXPECT_EQ(readAll(m_dir.file("1005.arh")).value(1204, 1), 103.0f); // values of the pass that wrote it
    w->pass();
    EXPECT_EQ(m_status.slotsWritten.load(), 5u); // caught up: nothing more until the next period
}

TEST_F(ArchiveThreadsTest, ClockSetBackStartsTheScheduleAgain)
{
    load(archivedChannels(2), 30);
    m_clock.set(2026, 5, 10, 10, 0, 30);
    startArchive();
    auto w = writer();
    w->pass();
    // The schedule stands at 10:00:30, ahead of the new time, so pass() calls begin() again and
    // writes 9:00:00 at once: 32400 / 30 = 1080. Without that the writer would be silent for an
    // hour.
    m_clock.set(2026, 5, 10, 9, 0, 0);
    w->pass();
    EXPECT_EQ(writtenSlots("1005.arh"), (std::vector<std::int64_t>{1080, 1201}));
}

TEST_F(ArchiveThreadsTest, MidnightWithPeriodOneUsesTheFileMadeTheDayBefore)
{
    load(archivedChannels(3), 1);
    m_clock.set(2026, 5, 10, 0, 0, 30);
    startArchive();
    writer()->pass(); // the first minute of the day: 1105.arh is made
    const formats::DayFileData ahead = readAll(m_dir.file("1105.arh"));
    ASSERT_TRUE(ahead.ok());
    EXPECT_EQ(ahead.fileSize, 1037013u);
    EXPECT_EQ(ahead.header.created.day, 10);

    // A new run late in the day.
    m_clock.set(2026, 5, 10, 23, 59, 59);
    EXPECT_EQ(startArchive(), ArchiveStart::Result::Reloaded);
    // The whole day is reloaded, to its last slot.
    EXPECT_DOUBLE_EQ(core::trendValue(m_table.at(2), 30), 3.0);
    EXPECT_TRUE(std::isnan(core::trendValue(m_table.at(2), 31))); // unwritten: no value
    EXPECT_TRUE(std::isnan(core::trendValue(m_table.at(0), 86399)));
    auto w = writer();
    setValues(1);
    w->pass();
    EXPECT_EQ(writtenSlots("1005.arh").back(), 86399);
    m_clock.set(2026, 5, 11, 0, 0, 0);
    setValues(2);
    w->pass();
    EXPECT_EQ(writtenSlots("1105.arh"), std::vector<std::int64_t>{0});
    EXPECT_EQ(readAll(m_dir.file("1105.arh")).value(0, 2), 4.0f);
    // Slot 86400 is never written.
    EXPECT_EQ(readAll(m_dir.file("1005.arh")).value(86400, 0), formats::kNoValueMarker);
    // And at 00:00 on 11 May the next file is made.
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("1205.arh")));
}

TEST_F(ArchiveThreadsTest, StartAt2359MakesTomorrowsFileOnTheFirstPass)
{
    load(archivedChannels(2), 10);
    m_clock.set(2026, 5, 10, 23, 59, 0);
    startArchive();
    // The start makes today's file alone; tomorrow's is left to the writer, which makes it at any
    // hour while nextDayFileReady is 0.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("1105.arh")));
    auto w = writer();
    w->pass();
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("1105.arh")));
    EXPECT_EQ(m_table.nextDayFileReady.load(), 1);
    EXPECT_EQ(m_status.filesCreated.load(), 2u);
    w->pass();
    EXPECT_EQ(m_status.filesCreated.load(), 2u); // checked once, not every pass
}

// A day file without columns would hold nothing: neither the start, nor the
// writer, nor the next-day file makes one, also just before midnight.
TEST_F(ArchiveThreadsTest, NoDayFileIsMadeWithoutAnArchivedChannel)
{
    const struct {
        const char* what;
        std::vector<core::ChannelDescription> channels;
    } cases[] = {{"no channel", {}}, {"none archived", {archivedChannel(0, 100, 0, 0), archivedChannel(0, 10, 1, 0)}}};
    for (const auto& c : cases) {
        load(c.channels, 1);
        m_clock.set(2026, 5, 10, 23, 59, 58);
        EXPECT_EQ(startArchive(), ArchiveStart::Result::CreateFailed) << c.what;
        auto w = writer();
        for (int i = 0; i < 4; ++i) {
            w->pass();
            m_clock.advance(1s);
        }
        EXPECT_TRUE(std::filesystem::is_empty(m_dir.path())) << c.what;
        EXPECT_EQ(m_status.filesCreated.load(), 0u) << c.what;
    }
}

// The next-day thread runs at the lowest priority and may not have begun (or
// not yet locked its new, empty file) by the writer's next pass.
TEST_F(ArchiveThreadsTest, NextDayFileBeingMadeIsNeitherMadeTwiceNorSetAside)
{
    load(archivedChannels(2), 30);
    m_clock.set(2026, 5, 10, 0, 0, 10);
    startArchive();
    std::vector<std::function<void()>> jobs;
    // This starter keeps the job and reports it as started, which freezes the maker at the point
    // where the name is claimed but no file has been written.
    ArchiveWriter w(*m_files, m_clock, [&](std::function<void()> job) {
        jobs.push_back(std::move(job));
        return true;
    });
    w.pass();
    ASSERT_EQ(jobs.size(), 1u);
    // The maker has opened the file and not locked it yet.
    { std::ofstream made(m_dir.file("1105.arh")); }
    // During the minute 00:00 every pass clears nextDayFileReady and looks for the file again.
    // Only the claim on the name keeps these passes from queuing a second job or taking the empty
    // file for one cut short.
    for (int i = 0; i < 3; ++i) {
        m_clock.advance(300ms);
        w.pass();
    }
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(m_status.setAsideFiles().empty());

    jobs[0]();
    EXPECT_EQ(readAll(m_dir.file("1105.arh")).fileSize, formats::expectedDayFileSize(2, 30));
    // A run that is over starts no maker, and the name is free again.
    ArchiveWriter late(*m_files, m_clock, [](std::function<void()>) { return false; });
    std::filesystem::remove(m_dir.file("1105.arh"));
    late.pass();
    late.pass();
    EXPECT_EQ(m_status.filesCreated.load(), 2u);
    EXPECT_FALSE(m_files->claimed("1105.arh"));
}

TEST_F(ArchiveThreadsTest, StopThenStartOnTheSameDayReloadsAndGoesOn)
{
    load({archivedChannel(0, 100, 2), archivedChannel(100, 0, 1)}, 30);
    m_clock.set(2026, 5, 10, 10, 0, 30);
    startArchive();
    auto w = writer();
    m_table.at(0).value = 12.346;
    m_table.at(1).value = 12.625;
    w->pass();
    w.reset();

    m_clock.set(2026, 5, 10, 11, 0, 0);
    for (int i = 0; i < 2; ++i)
        for (std::size_t s = 0; s < m_table.at(i).trend.size(); ++s)
            m_table.at(i).trend.setValue(s, -1);
    EXPECT_EQ(startArchive(), ArchiveStart::Result::Reloaded);
    // The percent of the stored value, unrounded, as the trend thread stores it.
    EXPECT_DOUBLE_EQ(core::trendValue(m_table.at(0), 1201), core::percentOfRange(0, 100, 12.346f));
    EXPECT_DOUBLE_EQ(core::trendValue(m_table.at(1), 1201), 87.375);
    EXPECT_TRUE(std::isnan(core::trendValue(m_table.at(0), 1202))); // never written: no value
    EXPECT_TRUE(std::isnan(core::trendValue(m_table.at(1), 0)));

    w = writer();
    w->pass();
    EXPECT_EQ(writtenSlots("1005.arh"), (std::vector<std::int64_t>{1201, 1320}));
}

// The live trend holds what the day file holds: the entry the trend page
// reads while the run goes on, the entry reloaded from the file by the next
// run, and the archive page's entry from the file are the same, bit for bit.
TEST_F(ArchiveThreadsTest, LiveTrendReloadedTrendAndArchivePageReadTheSameEntries)
{
    struct Case {
        double low, high, value;
    };
    const Case cases[] = {
        {0, 100, 12.346}, {100, 0, 12.346}, {-50, 50, -0.1}, {0, 10000, 9600.7}, {0, 1, 0.3},
        {0, 250, 1e-7}, {0, 100, core::kNoValue}, {5, 5, 7.25}, {5, 5, core::kNoValue},
    };
    std::vector<core::ChannelDescription> channels;
    for (const Case& c : cases)
        channels.push_back(archivedChannel(c.low, c.high, 3));
    load(channels, 30);
    m_clock.set(2026, 5, 10, 10, 0, 30);
    startArchive();
    for (std::size_t j = 0; j < std::size(cases); ++j)
        m_table.at(static_cast<int>(j)).value = cases[j].value;
    core::TrendThread(m_table, m_clock).pass();
    writer()->pass();

    const std::size_t slot = 1201;
    std::vector<double> live;
    for (std::size_t j = 0; j < std::size(cases); ++j) {
        live.push_back(core::trendValue(m_table.at(static_cast<int>(j)), slot));
        m_table.at(static_cast<int>(j)).trend.setValue(slot, -1);
    }
    ASSERT_EQ(startArchive(), ArchiveStart::Result::Reloaded);
    const formats::DayFileData file = readAll(m_dir.file("1005.arh"));
    ASSERT_TRUE(file.ok());
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    for (std::size_t j = 0; j < std::size(cases); ++j) {
        const Case& c = cases[j];
        SCOPED_TRACE(::testing::Message() << c.low << " … " << c.high << ": " << c.value);
        const double reloaded = core::trendValue(m_table.at(static_cast<int>(j)), slot);
        const double page = storedValueEntry(c.low, c.high, file.value(static_cast<std::int64_t>(slot), static_cast<int>(j)));
        if (c.low == c.high && c.value == core::kNoValue) {
            // An empty range reads every live value as 0 %, the marker too; the
            // file's unwritten slot is no value, reloaded or on the archive page.
            EXPECT_EQ(live[j], 0.0);
            EXPECT_TRUE(std::isnan(reloaded) && std::isnan(page));
            continue;
        }
        EXPECT_TRUE(same(live[j], reloaded)) << live[j] << " against " << reloaded;
        EXPECT_TRUE(same(live[j], page)) << live[j] << " against " << page;
    }
    EXPECT_EQ(core::trendValue(m_table.at(0), slot), core::percentOfRange(0, 100, 12.346f));
    EXPECT_TRUE(std::isnan(core::trendValue(m_table.at(6), slot)));
}

// A reload at T = 1 takes the file in parts: every slot of the day, across
// every part's edge, lands in its own trend entry.
TEST_F(ArchiveThreadsTest, AReloadPutsEverySlotOfTheDayIntoItsTrendEntry)
{
    constexpr int kColumns = 2;
    load(archivedChannels(kColumns), 1);
    m_clock.set(2026, 5, 10, 23, 59, 59);
    ASSERT_EQ(startArchive(), ArchiveStart::Result::Created);
    auto stored = [](std::int64_t s, int j) {
        return s % 4099 == 17 ? formats::kNoValueMarker : static_cast<float>((s * 7 + j * 3) % 1000) / 8;
    };
    std::vector<float> values(86400 * kColumns);
    for (std::int64_t s = 0; s < 86400; ++s)
        for (int j = 0; j < kColumns; ++j)
            values[static_cast<std::size_t>(s * kColumns + j)] = stored(s, j);
    {
        std::fstream f(m_dir.file("1005.arh"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(formats::valueAreaOffset(kColumns)));
        f.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
        ASSERT_TRUE(f.good());
    }
    ASSERT_EQ(startArchive(), ArchiveStart::Result::Reloaded);
    int wrong = 0;
    for (std::int64_t s = 0; s < 86400; ++s)
        for (int j = 0; j < kColumns; ++j) {
            const double got = core::trendValue(m_table.at(j), static_cast<std::size_t>(s));
            const float want = stored(s, j);
            wrong += want == formats::kNoValueMarker ? !std::isnan(got) : got != core::percentOfRange(0, 100, want);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m_table.archivedCount.load(), kColumns);
}

TEST_F(ArchiveThreadsTest, TodaysFileDeletedDuringARunIsMadeAgain)
{
    load(archivedChannels(2), 30);
    m_clock.set(2026, 5, 10, 10, 0, 30);
    startArchive();
    auto w = writer();
    w->pass();
    std::filesystem::remove(m_dir.file("1005.arh"));
    m_clock.advance(30s);
    w->pass();
    // Slot 1201 went with the deleted file, while slotsWritten still counts it: the counter tells
    // of writes made, not of slots to be found on disk.
    EXPECT_EQ(writtenSlots("1005.arh"), std::vector<std::int64_t>{1202});
    EXPECT_EQ(m_status.slotsWritten.load(), 2u);
}

// Another program holding today's file delays a slot while its period lasts;
// only a hold longer than the period loses it.
TEST_F(ArchiveThreadsTest, SlotDueWhileAnotherHolderHasTheFileIsWrittenWhileItsPeriodLasts)
{
    const struct {
        std::chrono::milliseconds hold;
        std::vector<std::int64_t> written;
        std::uint64_t skipped;
    } cases[] = {
        {5s, {1201, 1202, 1203}, 0},
        {29s, {1201, 1202, 1203}, 0},
        {40s, {1202, 1203}, 1},
    };
    for (const auto& c : cases) {
        testing_support::ScratchDir dir;
        ArchiveStatus status;
        core::ChannelTable table;
        table.load(archivedChannels(2), 30);
        table.at(0).value = 1;
        DayFiles files(table, status, dir.path(), 30);
        m_clock.set(2026, 5, 10, 10, 0, 30);
        ASSERT_EQ(ArchiveStart(files, m_clock).run(), ArchiveStart::Result::Created);
        ArchiveWriter w(files, m_clock);
        auto other = formats::openDayFile(dir.file("1005.arh"), formats::DayFile::Mode::Read);
        ASSERT_TRUE(other.ok());
        // Passes 300 ms apart from 10:00:30 to 10:01:35.
        for (auto t = 0ms; t < 65s; t += 300ms) {
            if (t >= c.hold)
                other.file.close();
            w.pass();
            m_clock.advance(300ms);
        }
        EXPECT_EQ(writtenSlots(dir.file("1005.arh")), c.written) << c.hold.count();
        EXPECT_EQ(status.slotsSkipped.load(), c.skipped) << c.hold.count();
    }
}

TEST_F(ArchiveThreadsTest, ReloadIsRefusedWhileAnotherHolderHasTheFile)
{
    load(archivedChannels(2), 30);
    m_clock.set(2026, 5, 10, 10, 0, 30);
    startArchive();
    formats::DayFileOpen other = formats::openDayFile(m_dir.file("1005.arh"), formats::DayFile::Mode::Read);
    ASSERT_TRUE(other.ok());
    const std::string before = fileBytes(m_dir.file("1005.arh"));
    EXPECT_EQ(startArchive(), ArchiveStart::Result::NotOpenable);
    EXPECT_EQ(fileBytes(m_dir.file("1005.arh")), before);
    EXPECT_EQ(m_status.reloadFailures.load(), 1u);
}

// A file that cannot serve today is renamed after the year of its data, with
// not a byte changed, and a fresh file takes its place.
TEST_F(ArchiveThreadsTest, SetAsideRuleForEachCause)
{
    struct Case {
        const char* what;
        int columns;
        int period;
        formats::SystemTime created;
        std::uint64_t cut; // bytes to cut off the end
        const char* expectedName;
        SetAsideCause cause;
    };
    const formats::SystemTime today{2026, 5, 0, 10, 9, 0, 0, 0};
    const Case cases[] = {
        {"other column count", 3, 30, today, 0, "1005-2026.arh", SetAsideCause::ChannelCount},
        {"other period", 2, 10, today, 0, "1005-2026.arh", SetAsideCause::Size},
        {"cut short", 2, 30, today, 1000, "1005-2026.arh", SetAsideCause::Size},
        {"earlier year", 2, 30, {2025, 5, 0, 10, 9, 0, 0, 0}, 0, "1005-2025.arh", SetAsideCause::EarlierYear},
        {"made ahead a year ago", 2, 30, {2025, 5, 0, 9, 23, 0, 0, 0}, 0, "1005-2025.arh", SetAsideCause::EarlierYear},
        {"new year's file made ahead", 2, 30, {2025, 12, 0, 31, 0, 0, 0, 0}, 0, "1005-2026.arh", SetAsideCause::EarlierYear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScratchDir dir;
        core::ChannelTable table;
        table.load(archivedChannels(2), 30);
        ArchiveStatus status;
        DayFiles files(table, status, dir.path(), 30);
        const std::vector<formats::ArchiveDescriptor> descriptors(static_cast<std::size_t>(c.columns));
        ASSERT_TRUE(formats::createDayFile(dir.file("1005.arh"), c.created, descriptors, c.period).ok());
        if (c.cut)
            std::filesystem::resize_file(dir.file("1005.arh"), std::filesystem::file_size(dir.file("1005.arh")) - c.cut);
        const std::string before = fileBytes(dir.file("1005.arh"));

        platform::FakeClock clock({2026, 5, 0, 10, 10, 0, 0, 0});
        EXPECT_EQ(ArchiveStart(files, clock).run(), ArchiveStart::Result::Created);
        EXPECT_EQ(fileBytes(dir.file(c.expectedName)), before);
        const formats::DayFileData fresh = readAll(dir.file("1005.arh"));
        EXPECT_EQ(fresh.columns(), 2);
        EXPECT_EQ(fresh.fileSize, formats::expectedDayFileSize(2, 30));
        ASSERT_EQ(status.setAsideFiles().size(), 1u);
        EXPECT_EQ(status.setAsideFiles()[0].to, c.expectedName);
        EXPECT_EQ(status.setAsideFiles()[0].cause, c.cause);
    }
}

TEST_F(ArchiveThreadsTest, SetAsideNameTakenGetsANumber)
{
    load(archivedChannels(2), 30);
    const std::vector<formats::ArchiveDescriptor> three(3);
    // Each round puts a three-column file in the place of the one the start has just made, so the
    // same name is wanted three times. Files set aside earlier must survive, hence the suffixes -2
    // and -3.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(formats::createDayFile(m_dir.file("1005.arh"), {2026, 5, 0, 10, 0, 0, 0, 0}, three, 30).ok());
        m_clock.set(2026, 5, 10, 12, 0, 0);
        startArchive();
    }
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("1005-2026.arh")));
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("1005-2026-2.arh")));
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("1005-2026-3.arh")));
}

TEST_F(ArchiveThreadsTest, NextDayFileOfAnEarlierYearIsSetAsideAndMadeAnew)
{
    load(archivedChannels(2), 30);
    const std::vector<formats::ArchiveDescriptor> two(2);
    ASSERT_TRUE(formats::createDayFile(m_dir.file("1105.arh"), {2025, 5, 0, 11, 8, 0, 0, 0}, two, 30).ok());
    const std::string old = fileBytes(m_dir.file("1105.arh"));
    m_clock.set(2026, 5, 10, 0, 0, 10);
    startArchive();
    // A next-day file that was set aside is handled like one not found, so the same pass makes the
    // new one.
    writer()->pass();
    EXPECT_EQ(fileBytes(m_dir.file("1105-2025.arh")), old);
    EXPECT_EQ(readAll(m_dir.file("1105.arh")).header.created.year, 2026);
}

// Positioned writes past a file-size limit fail; the writer counts them, goes
// on, and writes again once the limit is lifted. Run in a child process so
// that the limit does not reach the test runner.
TEST_F(ArchiveThreadsTest, FileSizeLimitIsCountedAndWritingResumes)
{
    load(archivedChannels(3), 1);
    m_clock.set(2026, 5, 10, 1, 0, 0);
    startArchive();
    // This pass also makes the next day's file and sets nextDayFileReady, so the child inherits
    // the flag and has no file to create under its limit.
    writer()->pass(); // slot 3600, far below the limit
    const std::uint64_t limit = formats::slotOffset(3, 20000);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child works on copies of the fixture's objects but on the same files. It leaves through
    // _exit, which runs no destructors; otherwise it would delete the folder that the parent still
    // reads.
    if (child == 0) {
        // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
        // with an error that the writer can count.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{};
        ::getrlimit(RLIMIT_FSIZE, &lim);
        // Lowers the soft limit and keeps the hard one, so that the process may raise it again
        // afterwards.
        const rlimit small{limit, lim.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
        m_clock.set(2026, 5, 10, 10, 0, 0);
        auto w = writer();
        // Slots 36000 to 36002 lie beyond slot 20000 and fail. A failed slot is not tried again,
        // as the schedule has already moved on; slotsWritten stays at the 1 inherited from the
        // parent.
        for (int i = 0; i < 3; ++i) {
            w->pass();
            m_clock.advance(1s);
        }
        const bool failedThree = m_status.writeFailures.load() == 3 && m_status.slotsWritten.load() == 1;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        w->pass();
        const bool resumed = m_status.slotsWritten.load() == 2;
        ::_exit(failedThree && resumed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Slot 3600 comes from the parent and 36003 from the child's pass after the limit was lifted;
    // the three failed slots still hold the marker.
    EXPECT_EQ(writtenSlots("1005.arh"), (std::vector<std::int64_t>{3600, 36003}));
}

// Today's file stays open between slots, but another program that takes it
// between two slots (Arkivo exporting the day) delays a slot as it would
// have had the file been closed.
TEST_F(ArchiveThreadsTest, AnotherHolderBetweenSlotsOfTheOpenFileDelaysASlotWhileItsPeriodLasts)
{
    const struct {
        std::chrono::milliseconds hold;
        std::vector<std::int64_t> written;
        std::uint64_t skipped;
    } cases[] = {
        {5s, {1201, 1202, 1203, 1204}, 0},
        {62s, {1201, 1203, 1204}, 1},
    };
    for (const auto& c : cases) {
        testing_support::ScratchDir dir;
        ArchiveStatus status;
        core::ChannelTable table;
        table.load(archivedChannels(2), 30);
        table.at(0).value = 1;
        DayFiles files(table, status, dir.path(), 30);
        m_clock.set(2026, 5, 10, 10, 0, 30);
        ASSERT_EQ(ArchiveStart(files, m_clock).run(), ArchiveStart::Result::Created);
        ArchiveWriter w(files, m_clock);
        w.pass(); // 1201, and the file stays open
        m_clock.advance(1s);
        auto other = formats::openDayFile(dir.file("1005.arh"), formats::DayFile::Mode::Read);
        ASSERT_TRUE(other.ok()) << "the file is free between slots";
        EXPECT_EQ(formats::readDayFile(other.file, 1 << 20).value(1201, 0), 1.0f);
        // Passes 300 ms apart from 10:00:31 to 10:02:05.
        for (auto t = 0ms; t < 94s; t += 300ms) {
            if (t >= c.hold)
                other.file.close();
            w.pass();
            m_clock.advance(300ms);
        }
        EXPECT_EQ(writtenSlots(dir.file("1005.arh")), c.written) << c.hold.count();
        EXPECT_EQ(status.slotsSkipped.load(), c.skipped) << c.hold.count();
    }
}

// The writer sleeps until its next slot is due, no longer than a second, and
// looks again soon while a slot waits for a file another program holds.
TEST_F(ArchiveThreadsTest, SleepAfterAPassLastsUntilTheNextSlotIsDue)
{
    const struct {
        int tPeriod;
        int millisecond; // of the pass after the first slot
        bool otherHolds;
        std::chrono::milliseconds sleep;
    } cases[] = {
        {1, 0, false, 1000ms},
        {1, 400, false, 600ms},
        {1, 999, false, 1ms},
        {30, 400, false, ArchiveWriter::kLongestSleep},
        {30, 400, true, ArchiveWriter::kPassInterval},
    };
    for (const auto& c : cases) {
        testing_support::ScratchDir dir;
        ArchiveStatus status;
        core::ChannelTable table;
        table.load(archivedChannels(2), c.tPeriod);
        DayFiles files(table, status, dir.path(), c.tPeriod);
        m_clock.set(2026, 5, 10, 10, 0, 30, c.millisecond);
        ASSERT_EQ(ArchiveStart(files, m_clock).run(), ArchiveStart::Result::Created);
        auto other = formats::openDayFile(dir.file("1005.arh"), formats::DayFile::Mode::Read);
        if (!c.otherHolds)
            other.file.close();
        ArchiveWriter w(files, m_clock);
        w.pass();
        table.nextDayFileReady.store(1); // tomorrow's file is not the subject here
        EXPECT_EQ(w.sleepAfterPass(), c.sleep) << c.tPeriod << " " << c.millisecond << " " << c.otherHolds;
    }
}
