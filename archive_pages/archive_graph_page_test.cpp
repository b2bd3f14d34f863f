/*
 * Drives the archive graph pages through their public calls and checks what plot, blocks, header
 * and notices then show. A typical test writes a day file into a scratch directory, picks that
 * day, calls refresh(), pumps the event loop until readFinished arrives and only then moves the
 * cursor or sends clicks. The clock stands at 10:00 on 5 March 2026 and the stored day is mostly 4
 * March, file 0403.arh. Slots are one second long, so a slot's index equals its second of the day.
 * The fixture has to outlive the page made from it.
 */
#include "archive_pages/archive_graph_page.h"

#include "archive_pages/archive_page_fixture.h"
#include "formats/day_file.h"
#include "formats/day_file_io.h"
#include "platform/fake_clock.h"
#include "platform/memory_settings.h"
#include "testing/scratch_dir.h"
#include "widgets/dyna_plot.h"
#include "widgets/ole_date.h"
#include "widgets/trend_blocks_widget.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

namespace archive {
namespace {

using trends::toOleDate;

// Everything a page needs, set up the same way for each test. The members' order matters: dir is
// initialised from scratch, so scratch must be declared before it.
struct Fixture {
    core::ChannelTable table;
    platform::MemorySettings settings;
    platform::FakeClock clock;
    const testing_support::ScratchDir scratch;
    const std::filesystem::path dir = scratch.path();
    QStringList messages;

    Fixture()
    {
        fixture::loadDemoTable(table, 1);
        clock.set(2026, 3, 5, 10, 0, 0);
        // Fills slots 0 to 36000, the last one being the clock's own 10:00:00, so the present slot
        // holds a value and the next one does not.
        fixture::fillTrends(table, 10 * 3600);
    }

    std::unique_ptr<CArchiveGraphPage> page(bool discrete, std::vector<int> positions)
    {
        shell::PageContext ctx{table, settings, clock, 1, discrete ? 6 : 5, 0, "Архив", std::move(positions), {}, {}, {}};
        auto p = std::make_unique<CArchiveGraphPage>(ctx, discrete, nullptr, dir);
        // Messages are collected in the fixture instead of opening a box that would block the
        // test. The callback holds this, so the page must be destroyed before the fixture.
        p->setNotifier([this](const QString& t) { messages << t; });
        return p;
    }
};

// Waits for the page's read to end (the outcome arrives through the event loop).
bool waitForRead(CArchiveGraphPage& page)
{
    bool done = false;
    // Connecting after refresh() loses nothing, because the event loop that delivers the outcome
    // first runs in the loop below.
    auto c = QObject::connect(&page, &CArchiveGraphPage::readFinished, [&] { done = true; });
    QElapsedTimer t;
    t.start();
    // Gives up after ten seconds and returns false, so a read that never ends fails the caller's
    // ASSERT_TRUE rather than hanging the test run.
    while (!done && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The callback refers to the local variable done, so it must be gone before this function
    // returns; the page may finish further reads later.
    QObject::disconnect(c);
    return done;
}

// Sends a press without a release, which is enough for the read-outs and code labels used here.
// sendEvent returns after the event is handled, so callers can check the result at once.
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
    // The name follows the picker immediately, with day before month, and no refresh() is needed:
    // 5 March gives 0503, 9 January gives 0901.
    EXPECT_EQ(page->chosenFileName(), "0503.arh");
    page->datePicker().setDate(QDate(2026, 1, 9));
    EXPECT_EQ(page->chosenFileName(), "0901.arh");
}

// The runs of drawn points of a plot line, as the plot last prepared them: a
// gap (no value) ends a run.
int segments(trends::CDynaPlot& plot, int line)
{
    plot.replotNow();
    int runs = 0;
    bool inRun = false;
    for (const QCPGraphData& d : *plot.graph(line)->data()) {
        const bool drawn = !std::isnan(d.value);
        // Counts a run at its first drawn point, so the values 1, 1, NaN, 1 give 2, and a line of
        // gaps alone gives 0.
        runs += drawn && !inRun;
        inRun = drawn;
    }
    return runs;
}

TEST(ArchiveGraphPage, ADayWithoutAFileShowsThatDayEmptyAndNothingOfTheDayBefore)
{
    for (bool discrete : {false, true}) {
        SCOPED_TRACE(discrete);
        Fixture f;
        // The 0 after noon is a stored value and not a gap, so the whole day is expected as one
        // run.
        fixture::writeDayFile(f.table, f.dir, "0403.arh", [](int, int s) { return s < 43200 ? 1.0f : 0.0f; });
        auto page = f.page(discrete, {0, 5});
        page->resize(1000, 650);
        page->datePicker().setDate(QDate(2026, 3, 4));
        page->refresh();
        ASSERT_TRUE(waitForRead(*page));
        // Proves that the first day really was drawn; without it the check for empty lines below
        // could pass on a page that never drew anything.
        ASSERT_EQ(segments(page->plot(), 0), 1);
        EXPECT_EQ(page->headerText().left(18), "Дата : 04-03-2026 ");

        page->datePicker().setDate(QDate(2026, 3, 1));
        page->refresh();
        ASSERT_TRUE(waitForRead(*page));
        // Exactly one message in total: the successful read of 4 March must add none.
        EXPECT_EQ(f.messages, QStringList{"Архивный файл не найден"});
        for (int line : {0, 1})
            EXPECT_EQ(segments(page->plot(), line), 0) << line;
        EXPECT_NEAR(page->plot().timeStart(), toOleDate(2026, 3, 1), 1e-9);
        EXPECT_EQ(page->headerText().left(18), "Дата : 01-03-2026 ");
        if (discrete) {
            EXPECT_EQ(page->blocks().segments(0), trends::kNoValueMasks);
        } else {
            EXPECT_EQ(page->blocks().valueText(0), "------");
            EXPECT_EQ(page->blocks().marks(0), (trends::LimitMarks{"", ""}));
        }
    }
}

TEST(ArchiveGraphPage, MarkerSlotsAreGapsWithDashesAndNoMarks)
{
    // TE101 (0 … 200, alarms 20 and 150, 1 decimal): written in three runs
    // with unwritten hours between; FE103 (0 … 400, no decimals) holds 687.
    // HS201 (discrete) is written only from 06:00 to 08:00.
    auto te101 = [](int s) { return (s >= 3600 && s < 7200) || (s >= 36000 && s < 39600) || s >= 72000; };
    Fixture f;
    // The file is written once and read by both kinds of page, so the same gaps are checked on
    // curves and on bands.
    fixture::writeDayFile(f.table, f.dir, "0403.arh", [&](int channel, int s) {
        switch (channel) {
        case 0: return te101(s) ? 160.0f : formats::kNoValueMarker;
        // 387 is 96.75 % of the range 0 … 400. A value worked back from a rounded 97 % would read
        // 388, which is what the "387" check below rules out.
        case 2: return 387.0f;
        case 5: return s >= 6 * 3600 && s < 8 * 3600 ? 1.0f : formats::kNoValueMarker;
        default: return 1.0f;
        }
    });
    for (bool discrete : {false, true}) {
        SCOPED_TRACE(discrete);
        auto page = f.page(discrete, {0, 2, 5});
        page->resize(1000, 650);
        page->datePicker().setDate(QDate(2026, 3, 4));
        page->refresh();
        ASSERT_TRUE(waitForRead(*page));
        // The whole day, and a zoom onto the hour around 10:00.
        for (const auto& [start, end] : {std::pair{0.0, 1.0}, std::pair{9.5 / 24, 11.5 / 24}}) {
            // OLE dates count in days, so hours are given as fractions: 9.5 / 24 to 11.5 / 24 is
            // 09:30 to 11:30.
            page->plot().setTimeWindow(toOleDate(2026, 3, 4) + start, toOleDate(2026, 3, 4) + end);
            const bool wholeDay = end - start == 1.0;
            // TE101 has runs from 01:00, 10:00 and 20:00, and only the one from 10:00 to 11:00
            // falls into the zoom. The run of HS201 ends at 08:00, outside it, so no band is left
            // there.
            EXPECT_EQ(segments(page->plot(), 0), wholeDay ? 3 : 1);
            EXPECT_EQ(segments(page->plot(), 2), wholeDay ? 1 : 0); // never a band over unwritten slots
        }
        struct Case {
            int hour, minute;
            const char* te101;
            trends::LimitMarks marks;
            trends::SegmentMasks hs201;
        };
        // 160 lies above the alarm limit of 150, hence MAX. 07:00 is the mixed case: TE101 is
        // unwritten while HS201 is On, so one line's gap must not blank another line.
        const Case cases[] = {
            {1, 30, "160.0", {"MAX", ""}, trends::kNoValueMasks},
            {3, 0, "------", {"", ""}, trends::kNoValueMasks},
            {7, 0, "------", {"", ""}, trends::kOnMasks},
            {10, 30, "160.0", {"MAX", ""}, trends::kNoValueMasks},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.hour);
            // The window is still 09:30 to 11:30 from the loop above, so the first three cases put
            // the cursor outside it and must still read their own slots.
            page->plot().moveCursor(toOleDate(2026, 3, 4, c.hour, c.minute, 0), 0);
            if (discrete) {
                EXPECT_EQ(page->blocks().segments(2), c.hs201);
                // On the discrete page a written 160 of the analog TE101 counts as On.
                EXPECT_EQ(page->blocks().segments(0), te101(c.hour * 3600 + c.minute * 60) ? trends::kOnMasks
                                                                                             : trends::kNoValueMasks);
            } else {
                EXPECT_EQ(page->blocks().valueText(0), c.te101);
                EXPECT_EQ(page->blocks().marks(0), c.marks);
                EXPECT_EQ(page->blocks().valueText(1), "387"); // as stored, not 388 from a rounded 97 %
            }
        }
    }
}

TEST(ArchiveGraphPage, StoredDayIsDrawnAndReadUnderTheCursor)
{
    Fixture f;
    // Every value of TE101 (range 0 … 200, alarms 20 and 150) is 160 before
    // noon and 100 after; of LE104 (inverted range 100 … 0) 25 all day.
    fixture::writeDayFile(f.table, f.dir, "0403.arh", [](int channel, int second) {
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
    // The plot works in percent of range: 160 in 0 … 200 is 80. The read-out checked further down
    // shows the engineering value 160.0 instead.
    EXPECT_NEAR(page->plot().drawnValue(0, 100), 80.0, 1e-9);
    EXPECT_NEAR(page->plot().timeStart(), toOleDate(2026, 3, 4), 1e-9);

    page->plot().moveCursor(toOleDate(2026, 3, 4, 7, 8, 9), 0);
    EXPECT_EQ(page->headerText(), "Дата : 04-03-2026  07:08:09");
    EXPECT_EQ(page->blocks().valueText(0), "160.0");
    EXPECT_EQ(page->blocks().marks(0), (trends::LimitMarks{"MAX", ""}));
    // The range of LE104 runs from 100 down to 0, so 25 is drawn at 75 % but must still be read as
    // 25.0.
    EXPECT_EQ(page->blocks().valueText(1), "25.0");
    page->plot().moveCursor(toOleDate(2026, 3, 4, 13, 0, 0), 0);
    // After noon the value is 100, between the limits 20 and 150, so the MAX of the morning has to
    // disappear.
    EXPECT_EQ(page->blocks().marks(0), (trends::LimitMarks{"", ""}));
}

TEST(ArchiveGraphPage, TodayIsReadFromTheTrendsUpToThePresentSlot)
{
    for (bool discrete : {false, true}) {
        SCOPED_TRACE(discrete);
        Fixture f; // trends filled up to 10:00 on 5 March
        // Rounding 10:00:00.700 to the nearest second would pick slot 36001, which the trends have
        // not reached, and the page would open on dashes.
        f.clock.set(2026, 3, 5, 10, 0, 0, 700); // late in the second: the next slot is still the future
        auto page = f.page(discrete, {0, 5});
        page->resize(1000, 650);
        EXPECT_EQ(page->headerText(), "Дата : 05-03-2026  10:00:00");
        if (discrete)
            EXPECT_NE(page->blocks().segments(1), trends::kNoValueMasks);
        else
            EXPECT_NE(page->blocks().valueText(0), "------");
        EXPECT_EQ(segments(page->plot(), 0), 1);
        page->plot().moveCursor(toOleDate(2026, 3, 5, 10, 0, 1), 0);
        if (discrete)
            EXPECT_EQ(page->blocks().segments(1), trends::kNoValueMasks);
        else
            EXPECT_EQ(page->blocks().valueText(0), "------"); // the future holds no value
    }
}

TEST(ArchiveGraphPage, ADayOpensOnItsFirstStoredSlot)
{
    // GraphRange 2: the first window from midnight is 00:00 … 02:00.
    struct Case {
        int firstSecond; // the first stored second of the day; -1: none stored
        double start;    // the window's expected start, hours of the day
        bool emptyNotice;
    };
    // A first value at 10:00 starts the window there, while one at 01:00 already lies in 00:00 …
    // 02:00 and leaves it alone. At 23:30 a two-hour window would pass midnight, so it is held
    // back to start at 22:00. An empty day stays at 00:00 and puts up the notice.
    for (const Case& c : {Case{10 * 3600, 10, false}, Case{3600, 0, false}, Case{0, 0, false},
                          Case{23 * 3600 + 1800, 22, false}, Case{-1, 0, true}}) {
        SCOPED_TRACE(c.firstSecond);
        Fixture f;
        // Must be written before the page is made, since the page already opens with this span.
        f.settings.writeString("GraphRange", "2");
        fixture::writeDayFile(f.table, f.dir, "0403.arh", [&](int, int second) {
            return c.firstSecond >= 0 && second >= c.firstSecond ? 50.0f : formats::kNoValueMarker;
        });
        auto page = f.page(false, {0, 3});
        page->datePicker().setDate(QDate(2026, 3, 4));
        page->refresh();
        ASSERT_TRUE(waitForRead(*page));
        const double midnight = toOleDate(2026, 3, 4);
        EXPECT_NEAR(page->plot().timeStart(), midnight + c.start / 24, 1e-9);
        EXPECT_NEAR(page->plot().timeEnd() - page->plot().timeStart(), 2.0 / 24, 1e-9);
        EXPECT_EQ(page->noticeText().isEmpty(), !c.emptyNotice);
        if (c.emptyNotice)
            EXPECT_EQ(page->noticeText(), QString::fromUtf8(kNoStoredValuesText));
    }
}

TEST(ArchiveGraphPage, DiscretePageShowsOnAndOff)
{
    Fixture f;
    fixture::writeDayFile(f.table, f.dir, "0403.arh", [](int channel, int second) {
        // HS202 gets -1, which is a stored value and not the no-value marker, so it has to read as
        // Off and not as blank.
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
    // Repeated because the point the reader has reached when the page goes differs from run to
    // run; odd rounds use the discrete page.
    for (int i = 0; i < 5; ++i) {
        auto page = f.page(i % 2 == 1, {0, 1, 2, 3, 4, 5, 6, 7});
        page->datePicker().setDate(QDate(2026, 3, 4));
        page->refresh();
        page->refresh(); // a second Refresh while the first may still run
        // Destroys the page with no waitForRead first, so the destructor itself has to wait for
        // the reader.
        page.reset();
        // The page waited for its reader: the file is free at once, and the
        // table can go with the fixture.
        EXPECT_TRUE(formats::openDayFile((f.dir / "0403.arh").string(), formats::DayFile::Mode::Read).ok()) << i;
    }
    QApplication::processEvents(); // outcomes queued for the destroyed pages go nowhere
}

// Keys go straight to the plot widget, so the tests need neither a shown window nor keyboard
// focus.
void press(QWidget& w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(&w, &e);
}

TEST(ArchiveGraphPage, TwoHourSpanAndItsKeys)
{
    Fixture f;
    f.settings.writeString("GraphRange", "2");
    auto page = f.page(false, {0});
    trends::CDynaPlot& plot = page->plot();
    const double now = toOleDate(2026, 3, 5, 10, 0, 0);
    // Today opens with the present time in the middle: a span of two hours gives 09:00 to 11:00.
    EXPECT_NEAR(plot.timeStart(), now - 1.0 / 24, 1e-9);
    EXPECT_NEAR(plot.timeEnd(), now + 1.0 / 24, 1e-9);

    // Both years share the name 0503.arh, so only the full date of the picker can tell them apart;
    // the keys must take the year from there.
    page->datePicker().setDate(QDate(2025, 3, 5)); // today's day and month in another year
    press(plot, Qt::Key_Home);
    EXPECT_NEAR(plot.timeStart(), toOleDate(2025, 3, 5), 1e-9);
    EXPECT_NEAR(plot.timeEnd(), toOleDate(2025, 3, 5, 2, 0, 0), 1e-9);
    EXPECT_EQ(plot.pointCount(0), 86400);

    // Each keypad press moves both ends by an hour. Minus shrinks 00:00 … 02:00 to zero width at
    // 01:00; the two Plus presses then widen it to 23:00 of the day before … 03:00, so the window
    // may leave the chosen day.
    press(plot, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_NEAR(plot.timeStart(), toOleDate(2025, 3, 5, 1, 0, 0), 1e-9);
    EXPECT_NEAR(plot.timeEnd(), toOleDate(2025, 3, 5, 1, 0, 0), 1e-9);
    press(plot, Qt::Key_Plus, Qt::KeypadModifier);
    press(plot, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_NEAR(plot.timeStart(), toOleDate(2025, 3, 4, 23, 0, 0), 1e-9);
    EXPECT_DOUBLE_EQ(plot.valueMax(), 105);
    // End: the span around the present time of day, on the chosen day.
    press(plot, Qt::Key_End);
    EXPECT_NEAR(plot.timeStart(), toOleDate(2025, 3, 5, 9, 0, 0), 1e-9);
    EXPECT_NEAR(plot.timeEnd(), toOleDate(2025, 3, 5, 11, 0, 0), 1e-9);
}

TEST(ArchiveGraphPage, DoubleClickShowsTheWholeChosenDayAndABlockSelectsItsScale)
{
    Fixture f;
    fixture::writeDayFile(f.table, f.dir, "0403.arh", [](int, int s) { return s < 43200 ? 100.0f : 50.0f; });
    auto page = f.page(false, {0, 2});
    page->resize(1000, 650);
    page->datePicker().setDate(QDate(2026, 3, 4));
    page->refresh();
    ASSERT_TRUE(waitForRead(*page));
    // Lays the plot out at its new size first, so that the centre taken below is a point inside
    // the drawn axes.
    page->plot().replotNow();
    const QPointF at = page->plot().axisRect()->rect().center();
    // Narrows the window so that the double click has something to undo.
    page->plot().zoomTime(toOleDate(2026, 3, 4, 12, 0, 0), 0.1);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, page->plot().mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    QApplication::sendEvent(&page->plot(), &twice);
    EXPECT_NEAR(page->plot().timeStart(), toOleDate(2026, 3, 4), 1e-9);
    EXPECT_NEAR(page->plot().timeEnd(), toOleDate(2026, 3, 5), 1e-9);

    // FE103 (0 … 400 m3/h): the right axis in its units, the hover in them too.
    click(page->blocks().codeLabel(1));
    EXPECT_EQ(page->plot().selectedLine(), 1);
    // The percent axis runs from -5 to 105, and 5 % of 400 is 20, so in units of FE103 it runs
    // from -20 to 420.
    EXPECT_NEAR(page->plot().yAxis2->range().lower, -20, 1e-9);
    EXPECT_NEAR(page->plot().yAxis2->range().upper, 420, 1e-9);
    EXPECT_EQ(page->plot().yAxis2->label(), "FE103, м3/ч");
    // 13:00 falls in the afternoon half, where 50 is stored, and FE103 has no decimals.
    EXPECT_TRUE(page->plot().readOutAt(toOleDate(2026, 3, 4, 13, 0, 0)).endsWith("FE103  50 м3/ч"));
}

TEST(ArchiveGraphPage, FactoryMakesBothKinds)
{
    Fixture f;
    shell::PageFactory factory;
    registerArchivePages(factory);
    for (int kind : {5, 6}) {
        shell::PageContext ctx{f.table, f.settings, f.clock, 1, kind, kind * 256, "Архив", {0, 1}, {}, {}, {}};
        // The factory hands back a plain pointer made without a parent, so the test takes
        // ownership of it.
        std::unique_ptr<QWidget> page(factory.create(ctx, nullptr));
        ASSERT_NE(dynamic_cast<CArchiveGraphPage*>(page.get()), nullptr) << kind;
    }
}

} // namespace
} // namespace archive
