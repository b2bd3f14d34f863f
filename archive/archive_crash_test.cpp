// A station killed at any moment while it makes or fills day files leaves
// every slot it wrote intact, and its next start sets a half-made file aside.
#include "archive/archive_fixture.h"
#include "archive/archive_start.h"
#include "archive/archive_writer.h"
#include "platform/fake_clock.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace archive;
using namespace archive::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kColumns = 17;
constexpr int kPeriod = 1;

// The value of column j written for slot s: s + 1/8 + j/4 (exact in a float,
// never the marker).
float slotValue(std::int64_t s, int j)
{
    return static_cast<float>(s) + 0.125f + static_cast<float>(j) * 0.25f;
}

// Runs the archive of one run until killed: start, then a pass per second
// with the values that name their slot. Tells ready when it begins on the files.
[[noreturn]] void runStation(const std::filesystem::path& dir, int round, int ready)
{
    core::ChannelTable table;
    table.load(archivedChannels(kColumns), kPeriod);
    ArchiveStatus status;
    DayFiles files(table, status, dir, kPeriod);
    platform::FakeClock clock({2026, 5, 0, 10, 2, 0, 0, 0});
    clock.advance(std::chrono::seconds(round * 4000));
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1)
        ::_exit(2);
    ArchiveStart(files, clock).run();
    ArchiveWriter writer(files, clock);
    for (int pass = 0; pass < 100000; ++pass) {
        const std::int64_t s = clock.now().secondsOfDay() / kPeriod;
        for (int j = 0; j < kColumns; ++j)
            table.at(j).value = slotValue(s, j);
        writer.pass();
        clock.advance(1s);
    }
    ::_exit(0);
}

struct Check {
    bool fullSize = false;
    std::int64_t writtenSlots = 0;
};

// Every slot of a full-size file is either untouched or wholly the slot's values.
Check checkSlots(const std::string& path)
{
    Check c;
    const formats::DayFileData d = readAll(path);
    if (!d.ok() || d.fileSize != formats::expectedDayFileSize(kColumns, kPeriod))
        return c;
    c.fullSize = true;
    for (std::int64_t s = 0; s < d.slotCount; ++s) {
        if (d.value(s, 0) == formats::kNoValueMarker) {
            for (int j = 1; j < kColumns; ++j)
                EXPECT_EQ(d.value(s, j), formats::kNoValueMarker) << path << " slot " << s;
            continue;
        }
        ++c.writtenSlots;
        for (int j = 0; j < kColumns; ++j)
            EXPECT_EQ(d.value(s, j), slotValue(s, j)) << path << " slot " << s << " column " << j;
    }
    return c;
}

} // namespace

TEST(ArchiveCrash, KilledWhileCreatingOrWritingLeavesWrittenSlotsIntact)
{
    testing_support::ScratchDir dir;
    const std::string today = dir.file("1005.arh");
    std::mt19937 random(20260510);
    std::int64_t previouslyWritten = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        // Every third round starts without today's file, to be killed while making it.
        const bool creating = round % 3 == 0;
        if (creating)
            std::filesystem::remove(today);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            runStation(dir.path(), round, ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        // Making today's and tomorrow's files takes some 20 ms, a pass some 10 µs.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (creating ? 20000 : 60000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const Check c = checkSlots(today);
        if (c.fullSize && !creating) { // a reused file keeps what earlier rounds wrote
            EXPECT_GE(c.writtenSlots, previouslyWritten);
        }
        previouslyWritten = c.fullSize ? c.writtenSlots : 0;
    }

    // The next start: a half-made file is set aside and made again.
    core::ChannelTable table;
    table.load(archivedChannels(kColumns), kPeriod);
    ArchiveStatus status;
    DayFiles files(table, status, dir.path(), kPeriod);
    platform::FakeClock clock({2026, 5, 0, 10, 23, 0, 0, 0});
    const ArchiveStart::Result r = ArchiveStart(files, clock).run();
    EXPECT_TRUE(r == ArchiveStart::Result::Reloaded || r == ArchiveStart::Result::Created);
    EXPECT_TRUE(checkSlots(today).fullSize);

    // Only files cut short were ever set aside.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find('-') != std::string::npos) {
            EXPECT_LT(entry.file_size(), formats::expectedDayFileSize(kColumns, kPeriod)) << name;
        }
    }
}
