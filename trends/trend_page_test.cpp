#include "trends/trend_page.h"

#include "platform/fake_clock.h"
#include "platform/memory_settings.h"
#include "widgets/dyna_plot.h"
#include "widgets/ole_date.h"
#include "widgets/trend_blocks_widget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <limits>

namespace trends {
namespace {

// The low end may lie above the high end: T2 runs from 100 down to 0 to cover reversed scales.
core::ChannelDescription channel(const char* code, double low, double high, double alarmLow, double alarmHigh)
{
    core::ChannelDescription d;
    d.code = code;
    d.unit = "°C";
    d.scaleLow = low;
    d.scaleHigh = high;
    d.alarmLow = alarmLow;
    d.alarmHigh = alarmHigh;
    d.archived = 1;
    d.measured = 1;
    return d;
}

// Holds what the page works on. Declare it before the page, so that it is destroyed after it: the
// page still reads the table and the clock after construction.
struct Fixture {
    core::ChannelTable table;
    platform::MemorySettings settings;
    platform::FakeClock clock;

    explicit Fixture(int tPeriod = 1)
    {
        table.load({channel("T1", 0, 200, 20, 150), channel("T2", 100, 0, 10, 90), channel("T3", 0, 100, 10, 90)},
                   tPeriod);
        clock.set(2026, 3, 5, 12, 0, 0);
        settings.writeString("TrendRange", "10");
    }
    shell::PageContext context(int kind, std::vector<int> positions)
    {
        return shell::PageContext{table, settings, clock, table.tPeriod(), kind, kind * 256, "Экран", std::move(positions),
                                  {}, {}, {}};
    }
};

} // namespace

// Lets a failed comparison print the marks as text. It stands outside the unnamed namespace
// because GoogleTest finds it by argument-dependent lookup in the namespace of LimitMarks, which
// would not look into the unnamed one.
void PrintTo(const LimitMarks& m, std::ostream* os)
{
    *os << "{" << m.upper << ", " << m.lower << "}";
}

namespace {

// Sends a left press near the widget's corner, with no release. sendEvent delivers before it
// returns, so the effect can be checked on the next line, and the event may live on the stack.
void click(QWidget* w)
{
    const QPointF at(2, 2);
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(TrendPage, HiddenPlaceAndTheLineOfTheNextBlock)
{
    Fixture f;
    CTrendPage page(f.context(0, {0, 1, -1, 2, -1, -1, -1, -1}), false);
    EXPECT_EQ(page.plot().lineCount(), 3);
    EXPECT_FALSE(page.blocks().shown(2));
    EXPECT_TRUE(page.blocks().shown(3));
    EXPECT_EQ(page.plot().lineName(2), "T3");
    EXPECT_EQ(page.blocks().codeText(3), "T3");

    click(page.blocks().readOut(3));
    EXPECT_FALSE(page.plot().lineVisible(2));
    EXPECT_TRUE(page.plot().lineVisible(1));
    EXPECT_FALSE(page.blocks().lit(3));
    click(page.blocks().readOut(3));
    EXPECT_TRUE(page.plot().lineVisible(2));
    EXPECT_TRUE(page.blocks().lit(3));
}

TEST(TrendPage, StartsLiveOnTheSpanAroundNow)
{
    Fixture f;
    f.table.at(0).trend.setValue(43199, 100);
    CTrendPage page(f.context(0, {0}), false);
    const double now = toOleDate(2026, 3, 5, 12, 0, 0);
    EXPECT_NEAR(page.plot().timeStart(), now - 5 * kOneMinute, 1e-9);
    EXPECT_NEAR(page.plot().timeEnd(), now + 5 * kOneMinute, 1e-9);
    EXPECT_EQ(page.plot().pointCount(0), 43200); // the slots before the present one
    EXPECT_TRUE(page.plot().ticking());
    EXPECT_EQ(page.headerText(), "Дата : 05-03-2026  12:00:00");
}

TEST(TrendPage, AnalogReadOutsAndMarksFollowTheEntryUnderTheCursor)
{
    Fixture f;
    const auto slot = static_cast<std::size_t>(12 * 3600);
    CTrendPage page(f.context(0, {0, 1, 2}), false);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double t1, t2, t3; // values of T1 (0 … 200), T2 (100 … 0), T3 (0 … 100)
        const char* text1;
        LimitMarks marks1;
        const char* text2;
        const char* text3;
    };
    const Case cases[] = {
        {160, 25, 50, "160", {"MAX", ""}, "25", "50"},
        {10, 25, 50, "10", {"", "MIN"}, "25", "50"},  // straight from MAX to MIN: never both
        {100, 25, 50, "100", {"", ""}, "25", "50"},
        // Never filled, and the no-value marker: dashes, no mark.
        {nan, 25, core::kNoValue, "------", {"", ""}, "25", "------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text1);
        f.table.at(0).trend.setValue(slot, c.t1);
        f.table.at(1).trend.setValue(slot, c.t2);
        f.table.at(2).trend.setValue(slot, c.t3);
        page.plot().moveCursor(toOleDate(2026, 3, 5, 12, 0, 0), 100);
        EXPECT_EQ(page.blocks().valueText(0), c.text1);
        EXPECT_EQ(page.blocks().marks(0), c.marks1);
        EXPECT_EQ(page.blocks().valueText(1), c.text2);
        EXPECT_EQ(page.blocks().valueText(2), c.text3);
        EXPECT_EQ(page.blocks().marks(2), (LimitMarks{"", ""}));
    }
}

TEST(TrendPage, AChannelWithoutATrendReadsNoValueAndNoMark)
{
    Fixture f;
    core::ChannelDescription d = channel("S701", 0, 150, 50, 105);
    d.archived = 0; // no trend buffer
    f.table.load({channel("T1", 0, 200, 20, 150), d}, 1);
    f.table.at(0).trend.setValue(12 * 3600, 180);
    CTrendPage page(f.context(0, {0, 1}), false);
    page.plot().moveCursor(toOleDate(2026, 3, 5, 12, 0, 0), 100);
    EXPECT_EQ(page.blocks().marks(0), (LimitMarks{"MAX", ""}));
    EXPECT_EQ(page.blocks().valueText(1), "------");
    EXPECT_EQ(page.blocks().marks(1), (LimitMarks{"", ""}));
}

TEST(TrendPage, LiveReadOutShowsTheValueNotARoundedPercentage)
{
    core::ChannelTable table;
    core::ChannelDescription d = channel("F302", 0, 1000, 100, 900);
    table.load({d}, 1);
    platform::MemorySettings settings;
    platform::FakeClock clock;
    clock.set(2026, 3, 5, 12, 0, 0);
    table.at(0).trend.setValue(12 * 3600, 687);
    CTrendPage page(shell::PageContext{table, settings, clock, 1, 0, 0, "", {0}, {}, {}, {}}, false);
    page.plot().moveCursor(toOleDate(2026, 3, 5, 12, 0, 0), 100);
    EXPECT_EQ(page.blocks().valueText(0), "687");
}

TEST(TrendPage, DiscreteReadOutReadsTheSlotBefore)
{
    Fixture f(10);
    // 00:01:05 with a 10 s period: slot 6, and the discrete page reads slot 5.
    f.table.at(0).trend.setValue(5, 1.8);
    f.table.at(1).trend.setValue(5, 0);
    f.table.at(2).trend.setValue(5, -100);
    f.table.at(2).trend.setValue(6, 0);
    CTrendPage page(f.context(1, {0, 1, 2}), true);
    page.plot().moveCursor(toOleDate(2026, 3, 5, 0, 1, 5), 100);
    EXPECT_EQ(page.blocks().segments(0), kOffMasks);
    EXPECT_EQ(page.blocks().segments(1), kOnMasks);
    EXPECT_EQ(page.blocks().segments(2), kOnMasks);
    // Stacked bands: line j drawn between 2k and 2k + 1.
    EXPECT_DOUBLE_EQ(page.plot().drawnValue(1, 5), 3);
    EXPECT_DOUBLE_EQ(page.plot().drawnValue(0, 5), 0);
}

TEST(TrendPage, TickFollowsThePresentAndKeysMoveTheWindow)
{
    Fixture f;
    CTrendPage page(f.context(0, {0, 1}), false);
    f.clock.set(2026, 3, 5, 12, 6, 0); // past the window's end
    page.tick();
    const double now = toOleDate(2026, 3, 5, 12, 6, 0);
    EXPECT_NEAR(page.plot().cursorPosition(), now, 1e-9);
    EXPECT_NEAR(page.plot().timeStart(), now - 5 * kOneMinute, 1e-9);
    // Lines are redrawn from the start of the window they had (11:55) to now, plus one slot.
    EXPECT_EQ(page.plot().pointCount(1), 11 * 60 + 1);

    QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier);
    QApplication::sendEvent(&page.plot(), &three);
    EXPECT_NEAR(page.plot().timeEnd() - page.plot().timeStart(), 30 * kOneMinute, 1e-9);
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(&page.plot(), &home);
    EXPECT_FALSE(page.logic().live());
    f.clock.set(2026, 3, 5, 12, 7, 0);
    page.tick();
    EXPECT_NEAR(page.plot().timeStart(), toOleDate(2026, 3, 5), 1e-9); // history: the window stays
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(&page.plot(), &end);
    EXPECT_TRUE(page.logic().live());
    // End returns to the present but keeps the 30 minutes chosen with digit 3, not the 10 from the
    // settings, so the window starts at 11:52.
    EXPECT_NEAR(page.plot().timeStart(), toOleDate(2026, 3, 5, 12, 7, 0) - 15 * kOneMinute, 1e-9);
}

TEST(TrendPage, ZoomLeavesTheLiveWindowAndADoubleClickReturnsToIt)
{
    Fixture f;
    CTrendPage page(f.context(0, {0, 1}), false);
    page.resize(1000, 650);
    page.plot().replotNow();
    const QPointF at = page.plot().axisRect()->rect().center();
    QWheelEvent wheel(at, page.plot().mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&page.plot(), &wheel);
    EXPECT_FALSE(page.logic().live());
    const TimeWindow zoomed{page.plot().timeStart(), page.plot().timeEnd()};
    f.clock.set(2026, 3, 5, 12, 4, 0); // past the zoomed window's end, within the idle time
    page.tick();
    EXPECT_DOUBLE_EQ(page.plot().timeStart(), zoomed.start) << "the window stays where the user put it";

    QMouseEvent twice(QEvent::MouseButtonDblClick, at, page.plot().mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    QApplication::sendEvent(&page.plot(), &twice);
    EXPECT_TRUE(page.logic().live());
    EXPECT_NEAR(page.plot().timeStart(), toOleDate(2026, 3, 5, 12, 4, 0) - 5 * kOneMinute, 1e-9);
}

void mouseAt(CDynaPlot& plot, QEvent::Type type, double x, Qt::MouseButtons buttons, Qt::MouseButton button)
{
    const QPointF at(x, plot.axisRect()->rect().center().y());
    QMouseEvent e(type, at, plot.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&plot, &e);
}

// T1 on 0 … 200 with limits 20 … 150; the entry of the present slot set to v (engineering value).
void setNow(Fixture& f, double v)
{
    const auto slot = static_cast<std::size_t>(f.clock.now().secondsOfDay());
    f.table.at(0).trend.setValue(slot, v);
}

TEST(TrendPage, ADragPansWithoutMovingTheCursorAndTheReadOutsStayLive)
{
    Fixture f;
    setNow(f, 100);
    CTrendPage page(f.context(0, {0}), false);
    page.resize(1000, 650);
    page.plot().replotNow();
    const QRect r = page.plot().axisRect()->rect();
    const double cursor = page.plot().cursorPosition();
    mouseAt(page.plot(), QEvent::MouseButtonPress, r.left() + 0.6 * r.width(), Qt::LeftButton, Qt::LeftButton);
    mouseAt(page.plot(), QEvent::MouseMove, r.left() + 0.3 * r.width(), Qt::LeftButton, Qt::NoButton);
    mouseAt(page.plot(), QEvent::MouseButtonRelease, r.left() + 0.3 * r.width(), Qt::NoButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(page.plot().cursorPosition(), cursor);
    EXPECT_TRUE(page.logic().cursorLive());
    EXPECT_FALSE(page.blocks().showsCursor());

    // A minute later the read-out shows the present value, alarm mark and all.
    f.clock.set(2026, 3, 5, 12, 1, 0);
    setNow(f, 180);
    page.tick();
    EXPECT_EQ(page.blocks().valueText(0), "180");
    EXPECT_EQ(page.blocks().marks(0), (LimitMarks{"MAX", ""}));
    EXPECT_EQ(page.headerText(), "Дата : 05-03-2026  12:01:00");
}

TEST(TrendPage, CursorOffThePresentIsMarkedUntilEndOrTheIdleTime)
{
    struct Case {
        const char* idleSetting; // "CursorIdleMinutes", nullptr when not set
        int idleMinutes;
    };
    for (const Case& c : {Case{nullptr, 5}, Case{"2", 2}}) {
        SCOPED_TRACE(c.idleMinutes);
        Fixture f;
        if (c.idleSetting)
            f.settings.writeString("CursorIdleMinutes", c.idleSetting);
        setNow(f, 100);
        CTrendPage page(f.context(0, {0}), false);
        page.resize(1000, 650);
        page.plot().replotNow();
        const QRect r = page.plot().axisRect()->rect();
        // A click on the left part of the window: the cursor goes to about 11:57.
        const double x = r.left() + 0.2 * r.width();
        mouseAt(page.plot(), QEvent::MouseButtonPress, x, Qt::LeftButton, Qt::LeftButton);
        mouseAt(page.plot(), QEvent::MouseButtonRelease, x, Qt::NoButton, Qt::LeftButton);
        const platform::LocalDateTime at = fromOleDate(page.plot().cursorPosition());
        const std::string marked = QString::asprintf("курсор %02d:%02d:%02d — End: текущие значения", at.hour,
                                                     at.minute, at.second).toStdString();
        EXPECT_FALSE(page.logic().cursorLive());
        EXPECT_TRUE(page.blocks().showsCursor());
        EXPECT_EQ(page.headerText().toStdString(), marked);

        // Up to a second short of the idle time the page stays on the cursor's moment.
        f.clock.set(2026, 3, 5, 12, c.idleMinutes - 1, 59);
        page.tick();
        EXPECT_EQ(page.headerText().toStdString(), marked);
        EXPECT_TRUE(page.blocks().showsCursor());

        f.clock.set(2026, 3, 5, 12, c.idleMinutes, 0);
        setNow(f, 160);
        page.tick();
        EXPECT_TRUE(page.logic().live());
        EXPECT_FALSE(page.blocks().showsCursor());
        EXPECT_NEAR(page.plot().cursorPosition(), toOleDate(2026, 3, 5, 12, c.idleMinutes, 0), 1e-9);
        EXPECT_EQ(page.headerText().toStdString(),
                  QString::asprintf("Дата : 05-03-2026  12:%02d:00", c.idleMinutes).toStdString());
        EXPECT_EQ(page.blocks().valueText(0), "160");
    }
}

TEST(TrendPage, CodeIsRedWhileTheChannelIsInAlarmNowWhateverTheCursorShows)
{
    Fixture f;
    // 11:50 read normal; now the channel is in alarm.
    f.table.at(0).trend.setValue(11 * 3600 + 50 * 60, 80);
    CTrendPage page(f.context(0, {0, 1}), false);
    EXPECT_FALSE(page.blocks().alarmNow(0));
    f.table.at(0).alarmState.store(1);
    page.tick();
    EXPECT_TRUE(page.blocks().alarmNow(0));
    EXPECT_FALSE(page.blocks().alarmNow(1));
    page.plot().moveCursor(toOleDate(2026, 3, 5, 11, 50, 0), 100);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&page.plot(), &left);
    page.tick();
    EXPECT_FALSE(page.logic().cursorLive());
    EXPECT_EQ(page.blocks().marks(0), (LimitMarks{"", ""})) << "the mark follows the value shown";
    EXPECT_TRUE(page.blocks().alarmNow(0)) << "the code follows the alarm now";
    f.table.at(0).alarmState.store(0);
    page.tick();
    EXPECT_FALSE(page.blocks().alarmNow(0));
}

TEST(TrendPage, ClickOnABlockSelectsItsLineForTheRightAxis)
{
    Fixture f;
    CTrendPage page(f.context(0, {0, -1, 1}), false);
    click(page.blocks().codeLabel(2));
    EXPECT_EQ(page.plot().selectedLine(), 1);
    EXPECT_TRUE(page.plot().yAxis2->visible());
    // T2 runs from 100 down to 0: the right axis reads 105 … -5 against the percent axis.
    EXPECT_NEAR(page.plot().yAxis2->range().lower, -5, 1e-9);
    EXPECT_NEAR(page.plot().yAxis2->range().upper, 105, 1e-9);
    // On T2, -5 % is 100 + 5 = 105 and 105 % is -5. The range keeps its lower end below its upper
    // end, so the direction has to come from the reversed flag.
    EXPECT_TRUE(page.plot().yAxis2->rangeReversed());
    EXPECT_TRUE(page.plot().lineVisible(1)) << "selecting does not toggle the line";
    EXPECT_TRUE(page.plot().legend->visible());
    click(page.blocks().codeLabel(2));
    EXPECT_EQ(page.plot().selectedLine(), -1);
    EXPECT_FALSE(page.plot().yAxis2->visible());
}

TEST(TrendPage, AChannelKeepsItsColourOnEveryPage)
{
    Fixture f;
    // Trend colours of the settings, OLE 0x00BBGGRR, one per channel number.
    const std::int32_t colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x808080, 0xFFFFFF};
    for (int k = 0; k < 8; ++k)
        f.settings.writeString("Line" + std::to_string(k + 1), std::to_string(colours[k]));
    CTrendPage first(f.context(0, {0, 1, 2}), false);
    CTrendPage second(f.context(0, {2, -1, 0}), false);
    // T1 (channel 0) and T3 (channel 2) on both pages, in other places.
    EXPECT_EQ(first.plot().lineColour(0), colourFromOle(colours[0]));
    EXPECT_EQ(second.plot().lineColour(1), colourFromOle(colours[0]));
    EXPECT_EQ(first.plot().lineColour(2), colourFromOle(colours[2]));
    EXPECT_EQ(second.plot().lineColour(0), colourFromOle(colours[2]));

    // Past the eighth channel the colours repeat with another hue, never the same as a neighbour's.
    const PlotSettings look = readPlotSettings(f.settings);
    for (int c = 8; c < 24; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NE(pages::channelColour(look, c), pages::channelColour(look, c % 8));
    }
}

TEST(TrendPage, FactoryMakesBothKinds)
{
    Fixture f;
    shell::PageFactory factory;
    registerTrendPages(factory);
    for (int kind : {0, 1}) {
        // Created without a parent, so the unique_ptr is the owner that deletes the page.
        std::unique_ptr<QWidget> page(factory.create(f.context(kind, {0, 1}), nullptr));
        ASSERT_NE(dynamic_cast<CTrendPage*>(page.get()), nullptr) << kind;
    }
    EXPECT_FALSE(factory.has(5));
}

} // namespace
} // namespace trends
