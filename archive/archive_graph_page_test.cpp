/*
 * Drives the archive graph page by pumping the Qt event loop, with a fake clock, settings in
 * memory and day files in a scratch directory. Each test makes a Fixture first and its pages after
 * it, so the pages are destroyed before the table, settings and clock they were given. A stored
 * day is tested by writing the file, choosing the date, refreshing, waiting for the read and then
 * looking at the plot, the read-outs and the messages. Slots last one second, so a slot number is
 * a second of the day.
 */
#include "archive/archive_graph_page.h"

#include "archive/archive_page_fixture.h"
#include "formats/day_file.h"
#include "formats/day_file_io.h"
#include "platform/fake_clock.h"
#include "platform/memory_settings.h"
#include "trends/dyna_plot.h"
#include "trends/ole_date.h"
#include "trends/trend_blocks_widget.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <unistd.h>

namespace archive {
namespace {

using trends::toOleDate;

// The clock stands at 10:00 on 5 March 2026, which the tests count on as today.
struct Fixture {
    core::ChannelTable table;
    platform::MemorySettings settings;
    platform::FakeClock clock;
    std::filesystem::path dir;
    QStringList messages;

    Fixture()
    {
        fixture::loadDemoTable(table, 1);
        clock.set(2026, 3, 5, 10, 0, 0);
        // 10 * 3600 = 36000 is the second of the day at which the clock was just set; change the
        // two together.
        fixture::fillTrends(table, 10 * 3600);
        char tmpl[] = "/tmp/archive_page_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        dir = ::mkdtemp(tmpl);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    std::unique_ptr<CArchiveGraphPage> page(bool discrete, std::vector<int> positions)
    {
        shell::PageContext ctx{table, settings, clock, 1, discrete ? 6 : 5, 0, "Архив", std::move(positions), {}};
        auto p = std::make_unique<CArchiveGraphPage>(ctx, discrete, nullptr, dir);
        // Messages are collected instead of shown; the lambda holds this, so a page must not
        // outlive its fixture.
        p->setNotifier([this](const QString& t) { messages << t; });
        return p;
    }
};

// Waits for the page's read to end (the outcome arrives through the event loop).
bool waitForRead(CArchiveGraphPage& page)
{
    // Call this straight after refresh(), before events are processed again, or the signal may
    // have passed already. False means that ten seconds went by without it.
    bool done = false;
    auto c = QObject::connect(&page, &CArchiveGraphPage::readFinished, [&] { done = true; });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The slot refers to the local done, so it must be gone before this function returns, also
    // after a timeout.
    QObject::disconnect(c);
    return done;
}

// Sends the press alone, with no release; sendEvent delivers it at once, so its effect can be
// checked on the next line.
void click(QWidget* w)
{
    const QPointF at(2, 2);
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(ArchiveGraphPage, GroupsOfEmptyLinesAreHiddenAndReadOutsToggleTheirLine)
{
    Fixture f;
    auto page = f.page(false, {0, -1, 2, -1, -1, 5, -1, -1});
    EXPECT_EQ(page->plot().lineCount(), 3);
    for (int k : {1, 3, 4, 6, 7})
        EXPECT_FALSE(page->blocks().shown(k)) << k;
    click(page->blocks().readOut(5));
    EXPECT_FALSE(page->plot().lineVisible(2));
    EXPECT_FALSE(page->blocks().lit(5));
    click(page->blocks().readOut(5));
    EXPECT_TRUE(page->plot().lineVisible(2));
    EXPECT_TRUE(page->blocks().lit(5));
    // The name is day, then month: 5 March gives 0503 and 9 January 0901.
    EXPECT_EQ(page->chosenFileName(), "0503.arh");
    page->datePicker().setDate(QDate(2026, 1, 9));
    EXPECT_EQ(page->chosenFileName(), "0901.arh");
}

TEST(ArchiveGraphPage, MissingFileIsReportedOncePerRefresh)
{
    // The scratch directory holds no file, so the read ends in NoFile for both kinds; they differ
    // only in whether the plot moves to the chosen day.
    for (bool discrete : {false, true}) {
        Fixture f;
        auto page = f.page(discrete, {0, 1});
        const double before = page->plot().timeStart();
        page->datePicker().setDate(QDate(2026, 3, 1));
        page->refresh();
        ASSERT_TRUE(waitForRead(*page));
        EXPECT_EQ(f.messages, QStringList{"Архивный файл не найден"});
        // The analog page draws its buffers as the chosen day; the discrete page does not draw.
        if (discrete)
            EXPECT_DOUBLE_EQ(page->plot().timeStart(), before);
        else
            EXPECT_NEAR(page->plot().timeStart(), toOleDate(2026, 3, 1), 1e-9);
        page->refresh();
        ASSERT_TRUE(waitForRead(*page));
        EXPECT_EQ(f.messages.size(), 2);
    }
}

TEST(ArchiveGraphPage, StoredDayIsDrawnAndReadUnderTheCursor)
{
    Fixture f;
    // Every value of TE101 (range 0 … 200, alarms 20 and 150) is 160 before
    // noon and 100 after; of LE104 (inverted range 100 … 0) 25 all day.
    fixture::writeDayFile(f.table, f.dir, "0403.arh", [](int channel, int second) {
        // 43200 is noon in seconds.
        if (channel == 0)
            return second < 43200 ? 160.0f : 100.0f;
        return channel == 3 ? 25.0f : 1.0f;
    });
    auto page = f.page(false, {0, 3});
    page->datePicker().setDate(QDate(2026, 3, 4));
    page->refresh();
    ASSERT_TRUE(waitForRead(*page));
    EXPECT_TRUE(f.messages.isEmpty());
    EXPECT_EQ(page->plot().pointCount(0), 86400);
    // The plot holds percent of the range: 160 on 0 … 200 is 80.
    EXPECT_NEAR(page->plot().drawnValue(0, 100), 80.0, 1e-9);
    EXPECT_NEAR(page->plot().timeStart(), toOleDate(2026, 3, 4), 1e-9);

    // 07:08:09 is slot 25689, before noon, so the value is 160, above the alarm limit of 150. At
    // 13:00 it is 100, between 20 and 150, and the mark goes.
    page->plot().moveCursor(toOleDate(2026, 3, 4, 7, 8, 9), 0);
    EXPECT_EQ(page->headerText(), "Дата : 04-03-2026  07:08:09");
    EXPECT_EQ(page->blocks().valueText(0), "160.0");
    EXPECT_EQ(page->blocks().marks(0), (trends::LimitMarks{"MAX", ""}));
    // The read-out gives the stored value, not the place on the inverted scale.
    EXPECT_EQ(page->blocks().valueText(1), "25.0");
    page->plot().moveCursor(toOleDate(2026, 3, 4, 13, 0, 0), 0);
    EXPECT_EQ(page->blocks().marks(0), (trends::LimitMarks{"", ""}));
}

TEST(ArchiveGraphPage, DiscretePageShowsOnAndOff)
{
    Fixture f;
    fixture::writeDayFile(f.table, f.dir, "0403.arh", [](int channel, int second) {
        // Channel 5 is on for the first hour only: slot 1800 (00:30) reads on, slot 7200 (02:00)
        // off. The -1 of channel 6 counts as off.
        return channel == 5 ? (second < 3600 ? 1.0f : 0.0f) : -1.0f;
    });
    auto page = f.page(true, {5, 6});
    page->datePicker().setDate(QDate(2026, 3, 4));
    page->refresh();
    ASSERT_TRUE(waitForRead(*page));
    page->plot().moveCursor(toOleDate(2026, 3, 4, 0, 30, 0), 0);
    EXPECT_EQ(page->blocks().segments(0), trends::kOnMasks);
    EXPECT_EQ(page->blocks().segments(1), trends::kOffMasks);
    page->plot().moveCursor(toOleDate(2026, 3, 4, 2, 0, 0), 0);
    EXPECT_EQ(page->blocks().segments(0), trends::kOffMasks);
    // Line 1 (place 1) is drawn in the band 2 … 3.
    EXPECT_DOUBLE_EQ(page->plot().drawnValue(1, 10), 2.0);
    EXPECT_DOUBLE_EQ(page->plot().drawnValue(0, 10), 1.0);
}

TEST(ArchiveGraphPage, PageDestroyedDuringAReadIsSafe)
{
    Fixture f;
    fixture::writeDayFile(f.table, f.dir, "0403.arh", [](int, int s) { return static_cast<float>(s % 100); });
    // Odd rounds take the discrete page and even ones the analog page, as the two treat a refresh
    // differently.
    for (int i = 0; i < 5; ++i) {
        auto page = f.page(i % 2 == 1, {0, 1, 2, 3, 4, 5, 6, 7});
        page->datePicker().setDate(QDate(2026, 3, 4));
        page->refresh();
        page->refresh(); // a second Refresh while the first may still run
        // No events are processed between refresh and here, so the page goes before any outcome
        // can be delivered to it.
        page.reset();
        // The page waited for its reader: the file is free at once, and the
        // table can go with the fixture.
        EXPECT_TRUE(formats::openDayFile((f.dir / "0403.arh").string(), formats::DayFile::Mode::Read).ok()) << i;
    }
    QApplication::processEvents(); // outcomes queued for the destroyed pages go nowhere
}

// Sent straight to the widget, so focus does not matter. Plus and minus need KeypadModifier, since
// the page's zoom keys are those of the numeric pad.
void press(QWidget& w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(&w, &e);
}

TEST(ArchiveGraphPage, TwoHourSpanAndItsKeys)
{
    Fixture f;
    // A span of two hours, set before the page is made; half of it, 1.0 / 24 of a day, is the step
    // of the zoom keys.
    f.settings.writeString("GraphRange", "2");
    auto page = f.page(false, {0});
    trends::CDynaPlot& plot = page->plot();
    const double now = toOleDate(2026, 3, 5, 10, 0, 0);
    EXPECT_NEAR(plot.timeStart(), now - 1.0 / 24, 1e-9);
    EXPECT_NEAR(plot.timeEnd(), now + 1.0 / 24, 1e-9);

    // File names carry no year, so this day shares 0503.arh with today; the window must still
    // follow the chosen year.
    page->datePicker().setDate(QDate(2025, 3, 5)); // today's day and month in another year
    press(plot, Qt::Key_Home);
    EXPECT_NEAR(plot.timeStart(), toOleDate(2025, 3, 5), 1e-9);
    EXPECT_NEAR(plot.timeEnd(), toOleDate(2025, 3, 5, 2, 0, 0), 1e-9);
    // Checked without waiting for a read: Home gives the line a whole day of slots at once.
    EXPECT_EQ(plot.pointCount(0), 86400);

    // One hour off each end of 00:00 … 02:00 leaves a window of no width at 01:00. The two plus
    // keys then give 00:00 … 02:00 and 23:00 … 03:00.
    press(plot, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_NEAR(plot.timeStart(), toOleDate(2025, 3, 5, 1, 0, 0), 1e-9);
    EXPECT_NEAR(plot.timeEnd(), toOleDate(2025, 3, 5, 1, 0, 0), 1e-9);
    press(plot, Qt::Key_Plus, Qt::KeypadModifier);
    press(plot, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_NEAR(plot.timeStart(), toOleDate(2025, 3, 4, 23, 0, 0), 1e-9);
    EXPECT_DOUBLE_EQ(plot.valueMax(), 105);
    // End goes by the clock, not by the chosen day, and so restores the opening window.
    press(plot, Qt::Key_End);
    EXPECT_NEAR(plot.timeStart(), now - 1.0 / 24, 1e-9);
    EXPECT_NEAR(plot.timeEnd(), now + 1.0 / 24, 1e-9);
}

TEST(ArchiveGraphPage, FactoryMakesBothKinds)
{
    Fixture f;
    shell::PageFactory factory;
    registerArchivePages(factory);
    for (int kind : {5, 6}) {
        shell::PageContext ctx{f.table, f.settings, f.clock, 1, kind, kind * 256, "Архив", {0, 1}, {}};
        // Made without a parent, so the test owns the page. The cast also gives null if the
        // factory made nothing.
        std::unique_ptr<QWidget> page(factory.create(ctx, nullptr));
        ASSERT_NE(dynamic_cast<CArchiveGraphPage*>(page.get()), nullptr) << kind;
    }
}

} // namespace
} // namespace archive
