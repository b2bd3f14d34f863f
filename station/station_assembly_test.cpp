// The assembled station over whole runs: extra consumers of the journal and of
// the archive slots see every line of "alarm.LOG" and every slot of the day
// file, in order, across a Stop and a new Start.
#include "station/station_assembly.h"

#include "archive/archive_fixture.h"
#include "core/recording_notices.h"
#include "formats/cp1251.h"
#include "formats/day_file.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "testing/channel_tables.h"
#include "testing/child_process.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

using namespace archive::testing;
using namespace std::chrono_literals;

using testing_support::channelLine;
using testing_support::eventually;

namespace {

struct SeenSlot {
    archive::CivilDate date;
    std::int64_t slot = 0;
    std::vector<float> values;
};

// What one consumer was told; the journal and the writer call from their threads.
struct Consumer {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<SeenSlot> slots;

    void attach(station::StationAssembly& assembly)
    {
        assembly.addLineListener([this](const journal::JournalLine& l) {
            std::lock_guard lock(mutex);
            lines.push_back(l.text);
        });
        assembly.addSlotListener([this](const archive::WrittenSlot& s) {
            std::lock_guard lock(mutex);
            slots.push_back({s.date, s.slot, {s.values.begin(), s.values.end()}});
        });
    }
    std::size_t slotCount()
    {
        std::lock_guard lock(mutex);
        return slots.size();
    }
};

std::vector<std::string> journalFileLines(const std::string& path)
{
    const std::string text = formats::cp1251ToUtf8(fileBytes(path));
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        out.push_back(text.substr(at, end - at));
    return out;
}

} // namespace

TEST(StationAssembly, EveryListenerGetsEveryJournalLineAndEverySlotOfEachRun)
{
    testing_support::ScratchDir dir;
    {
        std::ofstream f(dir.file("chanel.bas"), std::ios::binary);
        for (const auto& l : {channelLine("P1", true), channelLine("P2", true), channelLine("SP", false)})
            f << l << "\r\n";
    }
    platform::MemorySettings settings;
    settings.writeInt("T_period", 1);
    platform::SystemClock clock;
    core::testing::RecordingNotices notices;
    Consumer first;
    Consumer second;
    {
        station::AssemblyOptions options;
        options.dir = dir.path();
        station::StationAssembly assembly(settings, clock, notices, options);
        first.attach(assembly);
        second.attach(assembly);
        core::Station& station = assembly.station();
        station.startUp(dir.path());

        // A second run gets a writer of its own: the listeners must reach it too.
        for (const std::size_t atLeast : {2u, 5u}) {
            station.start();
            ASSERT_TRUE(eventually([&] { return first.slotCount() >= atLeast; }, 10s));
            station.stop();
            ASSERT_TRUE(station.waitForThreads(3s));
        }
        EXPECT_EQ(first.slotCount(), assembly.archiveStatus().slotsWritten.load());
        EXPECT_TRUE(station.close(3s));
    }

    const std::vector<std::string> journal = journalFileLines(dir.file("alarm.LOG"));
    ASSERT_GE(journal.size(), 3u); // the journal's start and one line per Start
    for (Consumer* c : {&first, &second}) {
        EXPECT_EQ(c->lines, journal);
        ASSERT_EQ(c->slots.size(), first.slots.size());
        for (std::size_t i = 0; i < c->slots.size(); ++i) {
            const SeenSlot& s = c->slots[i];
            // A run started again within the second of the last one's final
            // slot writes that slot once more: the file holds the later value.
            auto sameSlot = [&](const SeenSlot& later) {
                return later.slot == s.slot && later.date.year == s.date.year && later.date.month == s.date.month
                    && later.date.day == s.date.day;
            };
            const bool writtenAgain =
                std::any_of(c->slots.begin() + static_cast<std::ptrdiff_t>(i) + 1, c->slots.end(), sameSlot);
            if (writtenAgain)
                continue;
            const formats::DayFileData day = readAll(dir.file(formats::dayFileName(s.date.day, s.date.month)));
            ASSERT_TRUE(day.ok()) << day.errorText;
            ASSERT_LT(s.slot, day.slotCount);
            ASSERT_EQ(static_cast<int>(s.values.size()), day.columns());
            for (int j = 0; j < day.columns(); ++j)
                EXPECT_EQ(s.values[static_cast<std::size_t>(j)], day.value(s.slot, j)) << "slot " << s.slot;
        }
    }
}
