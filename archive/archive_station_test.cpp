// The archive and the alarm journal in whole runs of the station: polling,
// trend, start, writer and alarm threads, a page's reader beside them, and a
// Stop and Start in between.
#include "archive/archive_component.h"
#include "archive/archive_fixture.h"
#include "archive/day_reader.h"
#include "core/recording_notices.h"
#include "core/station.h"
#include "journal/alarm_component.h"
#include "journal/logbook.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "testing/channel_tables.h"
#include "testing/child_process.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace archive;
using namespace archive::testing;
using namespace std::chrono_literals;

using testing_support::channelLine;
using testing_support::eventually;

namespace {

int countLines(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

} // namespace

TEST(ArchiveStation, RunsStopAndStartWithAReaderBeside)
{
    testing_support::ScratchDir dir;
    {
        std::ofstream f(dir.file("chanel.bas"), std::ios::binary);
        for (const auto& l : {channelLine("P1", true, true), channelLine("P2", true, true), channelLine("SP", false, true)})
            f << l << "\r\n";
    }
    platform::MemorySettings settings;
    platform::SystemClock clock;
    core::testing::RecordingNotices notices;
    journal::LogbookConfig journalConfig;
    journalConfig.filePath = dir.path().string();
    journal::CLogbook logbook(journalConfig);
    journal::AlarmComponent alarms(logbook);
    ArchiveOptions options;
    options.dir = dir.path();
    options.beforeWriting = [&] { logbook.Start(); };
    options.afterReady = {&alarms};
    ArchiveComponent archive(options);

    core::Station station(settings, clock, notices);
    station.addComponent(archive);
    station.startUp(dir.path());

    // A page's reader, refreshing over and over while the station runs.
    const std::array<int, kPageLines> channels{0, 1, 2, -1, -1, -1, -1, -1};
    auto lines = std::make_shared<PageLines>(channels, station.tPeriod());
    const DayReader reader(station.table(), clock, dir.path());
    std::atomic<int> reads{0};
    double drawn = 0; // what the page would draw
    std::jthread page([&](std::stop_token stop) {
        DayRequest request;
        request.channels = channels;
        request.tPeriod = station.tPeriod();
        while (!stop.stop_requested()) {
            const platform::LocalDateTime now = clock.now();
            request.date = (reads.load() % 2) ? CivilDate{now.year, now.month, now.day} : CivilDate{now.year - 1, 1, 1};
            request.kind = (reads.load() % 3) ? PageKind::Analog : PageKind::Discrete;
            startDayRead(lines, reader, request, [&](ReadResult) { ++reads; }).join();
            lines->view([&](const DayLines& l) { drawn += l.values[0].empty() ? 0.0 : l.values[0][0]; });
        }
    });

    station.start();
    ASSERT_TRUE(eventually([&] { return archive.status().slotsWritten.load() >= 2; }, 5s));
    station.stop();
    ASSERT_TRUE(station.waitForThreads(3s));
    const std::uint64_t written = archive.status().slotsWritten.load();

    station.start();
    ASSERT_TRUE(eventually([&] { return archive.status().slotsWritten.load() >= written + 2; }, 5s));
    EXPECT_EQ(archive.status().reloads.load(), 1u); // the second start read today's file back
    EXPECT_TRUE(station.close(3s));
    page.request_stop();
    page.join();
    EXPECT_GT(reads.load(), 2);

    const platform::LocalDateTime now = clock.now();
    const formats::DayFileData day = readAll(dir.file(formats::dayFileName(now.day, now.month)));
    ASSERT_TRUE(day.ok());
    std::int64_t slots = 0;
    for (std::int64_t s = 0; s < day.slotCount; ++s)
        slots += day.value(s, 0) != formats::kNoValueMarker;
    // The first slot of a run may be written before the first poll (as the
    // marker), and a restart in the same second serves the same slot again.
    EXPECT_GE(slots, 1);

    const std::string journal = fileBytes(dir.file("alarm.LOG"));
    EXPECT_EQ(countLines(journal, " Started: alarm.LOG\r\n"), 1);
    EXPECT_EQ(countLines(journal, "; \xEF\xF3\xF1\xEA \xF1\xE8\xF1\xF2\xE5\xEC\xFB\r\n"), 2);
    EXPECT_EQ(logbook.state(), journal::CLogbook::State::Logging);
}
