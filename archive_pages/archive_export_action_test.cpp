#include "archive_pages/archive_export_action.h"
#include "archive_pages/archive_graph_page.h"

#include "archive_pages/archive_page_fixture.h"
#include "platform/fake_clock.h"
#include "platform/memory_settings.h"
#include "testing/scratch_dir.h"
#include "widgets/dyna_plot.h"
#include "widgets/ole_date.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace archive {
namespace {

using trends::toOleDate;

// Both end slots count. The reversed case sorts its ends first: 3600 / 10 = 360 and 7200 / 10 =
// 720, so 361 slots. A start before midnight is held at slot 0, and an end in the next day at
// 86400 / 60 = 1440, which from 1380 makes 61.
TEST(ArchiveExportAction, TheSlotsOfATimeWindow)
{
    const double midnight = toOleDate(2026, 3, 4);
    struct Case {
        const char* what;
        double start, end;
        int period;
        SlotRange expected;
    } const cases[] = {
        {"the whole day", midnight, midnight + 1, 1, {0, -1}},
        {"more than the day", midnight - 0.5, midnight + 1.5, 10, {0, -1}},
        {"one to two o'clock", toOleDate(2026, 3, 4, 1), toOleDate(2026, 3, 4, 2), 1, {3600, 3601}},
        {"ends reversed", toOleDate(2026, 3, 4, 2), toOleDate(2026, 3, 4, 1), 10, {360, 361}},
        {"from the day before", midnight - 0.1, toOleDate(2026, 3, 4, 0, 10), 60, {0, 11}},
        {"into the next day", toOleDate(2026, 3, 4, 23, 0), midnight + 1.2, 60, {1380, 61}},
    };
    for (const Case& c : cases) {
        const SlotRange r = slotsShown(c.start, c.end, midnight, c.period);
        EXPECT_EQ(r.first, c.expected.first) << c.what;
        EXPECT_EQ(r.count, c.expected.count) << c.what;
    }
}

// The end in a name is the start of the last slot: 60 one-minute slots from 0 end with slot 59, so
// 0059 and not 0100. One end off the whole minute puts seconds on both: 3600 + 3 - 1 = 3602 s
// gives 010002 beside 010000.
TEST(ArchiveExportAction, AZoomedExportIsNamedAfterItsTimeRange)
{
    struct Case {
        SlotRange shown;
        int period;
        const char* name;
    } const cases[] = {
        {{0, -1}, 1, "1712.table.csv"},                // the whole day keeps its name
        {{28800, 7201}, 1, "1712_0800-1000.csv"},
        {{2880, 721}, 10, "1712_0800-1000.csv"},
        {{0, 60}, 60, "1712_0000-0059.csv"},
        {{3600, 3}, 1, "1712_010000-010002.csv"},      // within a minute: seconds too
        {{86399, 1}, 1, "1712_235959-235959.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(suggestedExportName("1712", c.shown, c.period), c.name) << c.name;
}

TEST(ArchiveExportAction, ThePageExportsItsLinesInTheWindowShown)
{
    core::ChannelTable table;
    platform::MemorySettings settings;
    platform::FakeClock clock;
    fixture::loadDemoTable(table, 1);
    // The clock stands a day after the file's date, so the page opens on another day and the test
    // has to pick 4 March itself.
    clock.set(2026, 3, 5, 10, 0, 0);
    const testing_support::ScratchDir scratch;
    const std::filesystem::path dir = scratch.path();
    // Channel 0 tells the seconds apart: second 3600 holds 600, the next 601. The other channels
    // hold 11111, which the table expected below shows as an empty field.
    fixture::writeDayFile(table, dir, "0403.arh", [](int channel, int second) {
        return channel == 0 ? static_cast<float>(second % 1000) : 11111.0f;
    });

    shell::PageContext ctx{table, settings, clock, 1, 5, 0, "Архив", {3, 0}, {}, {}, {}};
    CArchiveGraphPage page(ctx, false, nullptr, dir);
    QStringList told;
    // Replaces the page's message box, which would wait for a click. It has to be set before the
    // export starts, because the job takes a copy of the notifier.
    page.setNotifier([&](const QString& t) { told << t; });
    EXPECT_EQ(page.exportButton().text(), QStringLiteral("Экспорт…"));
    page.datePicker().setDate(QDate(2026, 3, 4));
    // Seconds 3600 to 3602, both included: three rows.
    page.plot().setTimeWindow(toOleDate(2026, 3, 4, 1, 0, 0), toOleDate(2026, 3, 4, 1, 0, 2));

    const std::string out = (dir / "часть.csv").string();
    page.exportShown([&](QWidget*, const QString& suggested, bool* xlsx) {
        // Two seconds of the day, not the whole of it: the name says which.
        EXPECT_EQ(suggested.toStdString(), (dir / "0403_010000-010002.csv").string());
        *xlsx = false;
        return QString::fromStdString(out);
    });
    QElapsedTimer t;
    t.start();
    // The outcome is a call queued to this thread, so it arrives only while events are processed.
    // After ten seconds the loop gives up and the size check below fails.
    while (told.isEmpty() && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("строк 3"))) << told[0].toStdString();

    // The outcome is told only after the export has returned, so the table can be read now. Binary
    // mode keeps the \r\n line ends as written.
    std::ifstream in(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The page's lines in their order (channel 3, then channel 0), from 01:00:00.
    EXPECT_NE(text.find("04.03.2026 01:00:00;;600,000\r\n04.03.2026 01:00:01;;601,000\r\n"
                        "04.03.2026 01:00:02;;602,000\r\n"),
              std::string::npos)
        << text;

    // This name already ends in .png and is used as it is; the one for the whole page below has no
    // ending and gets it added.
    const std::filesystem::path picture = dir / "снимок.png";
    saveSnapshot(&page, page.plot(), [&](QWidget*) { return QString::fromStdString(picture.string()); });
    EXPECT_GT(std::filesystem::file_size(picture), 0u);

    // The page's button saves the whole page, header and blocks too, and says where.
    page.resize(962, 655);
    const std::filesystem::path whole = dir / "страница";
    page.snapshot([&](QWidget*) { return QString::fromStdString(whole.string()); });
    const QImage saved(QString::fromStdString(whole.string() + ".png"));
    // A grabbed picture is in device pixels, so the page's size is multiplied by the pixel ratio
    // of the screen.
    EXPECT_EQ(saved.size(), page.size() * page.devicePixelRatio());
    EXPECT_EQ(page.noticeText(), QStringLiteral("Снимок записан: %1").arg(QString::fromStdString(whole.string() + ".png")));
}

} // namespace
} // namespace archive
