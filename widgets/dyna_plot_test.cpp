/*
 * Drives a CDynaPlot through its public calls and synthetic Qt events, then checks its state, its
 * signals and the data handed to QCustomPlot. Events go out with sendEvent, which returns after
 * the handlers have run, so a test can read the result on the next line. Setters only queue a
 * repaint, so tests that read pixel geometry or thinned points call replotNow() first. Two units
 * meet here: the plot's own calls take days as automation dates, while the axis counts seconds
 * since 1970, hence the conversions with 25569 and 86400.
 */
#include "widgets/dyna_plot.h"

#include "widgets/ole_date.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace trends {
namespace {

// Sends the key straight to the plot, so the widget needs neither focus nor a visible window. No
// release follows; the tests look at key-down behaviour only.
void press(CDynaPlot& plot, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(&plot, &e);
}

// Collects what the plot emits, in order. The lambdas hold this object's address, so a Recorder
// must stay where it was built and the plot must emit nothing after it is gone.
struct Recorder {
    std::vector<int> keys;
    std::vector<double> cursor;
    int clicks = 0;
    explicit Recorder(CDynaPlot& p)
    {
        QObject::connect(&p, &CDynaPlot::keyPressed, [this](int k) { keys.push_back(k); });
        QObject::connect(&p, &CDynaPlot::cursorMoved, [this](double x, double) { cursor.push_back(x); });
        QObject::connect(&p, &CDynaPlot::clicked, [this] { ++clicks; });
    }
};

TEST(DynaPlot, LinesAreAddedReplacedAndToggled)
{
    CDynaPlot plot;
    const double a[] = {1, 2, 3, 4};
    const double b[] = {10, 20};
    EXPECT_EQ(plot.addLine("T1", 46000, 1.0 / 86400, a, 4), 0);
    EXPECT_EQ(plot.addLine("T2", 46000, 1.0 / 86400, b, 2), 1);
    EXPECT_EQ(plot.lineCount(), 2);
    EXPECT_EQ(plot.lineName(1), "T2");
    EXPECT_EQ(plot.pointCount(0), 4);
    EXPECT_DOUBLE_EQ(plot.drawnValue(0, 3), 4);

    plot.replacePoints(0, 46000.5, 10.0 / 86400, b, 2);
    EXPECT_EQ(plot.pointCount(0), 2);
    EXPECT_DOUBLE_EQ(plot.drawnValue(0, 1), 20);
    // Index 2 was valid while the line had four points. After the replacement by two it lies
    // outside and must read as NaN, not as a leftover of the old data.
    EXPECT_TRUE(std::isnan(plot.drawnValue(0, 2)));

    EXPECT_TRUE(plot.lineVisible(1));
    plot.setLineVisible(1, false);
    EXPECT_FALSE(plot.lineVisible(1));
    plot.setLineColour(1, 0x0000FF); // OLE red
    EXPECT_EQ(plot.lineColour(1), QColor(255, 0, 0));
    // Unknown lines are ignored, not a crash.
    plot.replacePoints(5, 0, 1, a, 4);
    EXPECT_FALSE(plot.lineVisible(5));
}

TEST(DynaPlot, DiscreteLineIsDrawnBetweenBaseAndBasePlusOne)
{
    CDynaPlot plot;
    // The entries probe the on/off rule, which truncates towards zero before comparing: 0.9
    // becomes 0 and stays at the base 4, while 1, 100 and -100 are not zero and are drawn at 5.
    const double v[] = {0, 0.9, 1, 100, -100, 0};
    const int line = plot.addLine("D", 46000, 1.0 / 86400, v, 6);
    plot.setLineMode(line, CDynaPlot::DiscreteMode);
    plot.setLineBase(line, 4);
    const double expected[] = {4, 4, 5, 5, 5, 4};
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(plot.drawnValue(line, i), expected[i]) << i;
    EXPECT_EQ(plot.graph(0)->lineStyle(), QCPGraph::lsStepLeft);
    // New points keep the mode.
    plot.replacePoints(line, 46000, 1.0 / 86400, v + 2, 2);
    // The new data starts at v[2] = 1, which is on: base 4 plus 1 gives 5. Had the replacement
    // reset the mode, the raw 1 would come back.
    EXPECT_DOUBLE_EQ(plot.drawnValue(line, 0), 5);
}

TEST(DynaPlot, ArrowKeysMoveTheCursorAndReportIt)
{
    CDynaPlot plot;
    Recorder rec(plot);
    const double start = toOleDate(2026, 3, 5, 10, 0, 0);
    plot.setTimeWindow(start, start + 100 * kOneMinute);
    plot.moveCursor(start + 50 * kOneMinute, 100);
    // moveCursor reports like a user's move, so one entry is already recorded here; the three
    // arrow keys below bring it to four.
    ASSERT_EQ(rec.cursor.size(), 1u);

    press(plot, Qt::Key_Right);
    EXPECT_NEAR(plot.cursorPosition(), start + 51 * kOneMinute, 1e-9);
    press(plot, Qt::Key_Left);
    press(plot, Qt::Key_Left);
    EXPECT_NEAR(plot.cursorPosition(), start + 49 * kOneMinute, 1e-9);
    EXPECT_EQ(rec.cursor.size(), 4u);
    // Arrow keys are reported to listeners as well as moving the cursor: 39 is right, 37 is left.
    EXPECT_EQ(rec.keys, (std::vector<int>{39, 37, 37}));

    // With the cursor disabled the arrow must leave it at minute 49.
    plot.setCursorEnabled(false);
    press(plot, Qt::Key_Right);
    EXPECT_NEAR(plot.cursorPosition(), start + 49 * kOneMinute, 1e-9);
}

TEST(DynaPlot, KeyBindings)
{
    CDynaPlot plot;
    Recorder rec(plot);
    const double start = toOleDate(2026, 3, 5, 10, 0, 0);
    const double width = 40 * kOneMinute;
    plot.setTimeWindow(start, start + width);
    // Codes 33 and 34 are Page Up and Page Down, bound to the half-window moves; 112 (F1) and 9
    // (Tab) get action 0, which disables them.
    plot.bindKey(256, 33, 12);
    plot.bindKey(256, 34, 14);
    plot.bindKey(256, 112, 0);
    plot.bindKey(256, 9, 0);

    // Half of the 40 minutes is 20: Page Up shows 09:40 to 10:20, and the two Page Downs that
    // follow end at 10:20 to 11:00.
    press(plot, Qt::Key_PageUp);
    EXPECT_NEAR(plot.timeStart(), start - width / 2, 1e-9);
    EXPECT_NEAR(plot.timeEnd(), start + width / 2, 1e-9);
    press(plot, Qt::Key_PageDown);
    press(plot, Qt::Key_PageDown);
    EXPECT_NEAR(plot.timeStart(), start + width / 2, 1e-9);
    EXPECT_NEAR(plot.timeEnd(), start + 3 * width / 2, 1e-9);

    press(plot, Qt::Key_F1);
    press(plot, Qt::Key_Tab);
    press(plot, Qt::Key_Home);
    press(plot, Qt::Key_Plus, Qt::KeypadModifier);
    press(plot, Qt::Key_3);
    // F1 and Tab are missing because they are disabled, whereas the bound page keys are still
    // reported. Keypad plus arrives as 107, a code of its own, which is why the press carries the
    // keypad modifier.
    EXPECT_EQ(rec.keys, (std::vector<int>{33, 34, 34, 36, 107, 51}));
}

// Thinning must cut the number of points without losing a single extreme value, and must stop once
// the window is narrow enough to draw the points themselves.
TEST(DynaPlot, DenseLinesAreThinnedToTheirExtremesPerPixel)
{
    CDynaPlot plot;
    plot.resize(800, 400);
    std::vector<double> day(86400);
    for (std::size_t i = 0; i < day.size(); ++i)
        day[i] = static_cast<double>(i % 50);
    // At least 108 points share a pixel column here (86400 over at most 800 pixels), so taking one
    // point out of many would probably miss a spike one entry wide.
    day[40000] = 1000; // a one-second spike
    day[70000] = -7;
    day[80000] = std::nan("");
    const double midnight = toOleDate(2026, 3, 5);
    plot.addLine("L", midnight, kOneSecond, day.data(), 86400);
    plot.setTimeWindow(midnight, midnight + 1);
    plot.replotNow();
    // This is the graph's own shared container, not a snapshot: the checks after the second replot
    // read the new points through the same pointer.
    const auto drawn = plot.graph(0)->data();
    EXPECT_LT(drawn->size(), 4 * 800);
    double lo = 1e9, hi = -1e9;
    for (auto it = drawn->constBegin(); it != drawn->constEnd(); ++it) {
        if (!std::isnan(it->value)) {
            lo = std::min(lo, it->value);
            hi = std::max(hi, it->value);
        }
    }
    EXPECT_EQ(hi, 1000);
    EXPECT_EQ(lo, -7);
    EXPECT_EQ(plot.pointCount(0), 86400);

    // Ten minutes in view: every point of the window is drawn as it is.
    plot.setTimeWindow(midnight + 40000 * kOneSecond, midnight + 40600 * kOneSecond);
    plot.replotNow();
    // Seconds 40000 to 40600 inclusive are 601 points; the upper bound leaves room for up to four
    // more around the window's edges.
    EXPECT_GE(drawn->size(), 601);
    EXPECT_LE(drawn->size(), 605);
    // The axis counts seconds since 1 January 1970 (automation date 25569).
    const double spikeKey = (midnight - 25569) * 86400 + 40000;
    // Passing false makes findBegin return the first point at or after the key instead of the
    // neighbour before it, so this is the spike itself.
    EXPECT_EQ(drawn->findBegin(spikeKey, false)->value, 1000);
}

TEST(DynaPlot, WindowIsKeptAsSet)
{
    CDynaPlot plot;
    const double t = toOleDate(2026, 3, 5, 10, 0, 0);
    plot.setTimeWindow(t, t);
    EXPECT_DOUBLE_EQ(plot.timeStart(), t);
    EXPECT_DOUBLE_EQ(plot.timeEnd(), t);
    // An end before the start is neither swapped nor refused: the getters give back what was set,
    // and only the axis puts the two in order.
    plot.setTimeEnd(t - kOneMinute);
    EXPECT_DOUBLE_EQ(plot.timeEnd(), t - kOneMinute);
    EXPECT_DOUBLE_EQ(plot.timeStart(), t);
    // The axis itself runs forwards.
    EXPECT_LT(plot.xAxis->range().lower, plot.xAxis->range().upper);
}

TEST(DynaPlot, TimeLabelsNameTheirTickExactly)
{
    // A label without seconds stands on a whole minute, for every window a
    // page can show (one minute up to a day and a half).
    CDynaPlot plot;
    // An odd start, 10:07:13, so that ticks counted from the window's edge would not fall on whole
    // minutes by luck.
    const double t = toOleDate(2026, 3, 5, 10, 7, 13);
    for (int minutes : {1, 5, 10, 20, 30, 40, 60, 120, 600, 1440, 2160}) {
        plot.setTimeWindow(t, t + minutes * kOneMinute);
        QVector<double> ticks;
        QVector<QString> labels;
        // Asks the ticker directly for ticks and labels, so no replot is needed; the null pointer
        // leaves out the sub-ticks.
        plot.xAxis->ticker()->generate(plot.xAxis->range(), QLocale::c(), 'g', 6, ticks, nullptr, &labels);
        ASSERT_FALSE(ticks.isEmpty()) << minutes;
        for (int i = 0; i < ticks.size(); ++i) {
            const QString time = labels[i].section('\n', 0, 0);
            // Five characters mean a label without seconds. Its tick is in seconds, so a whole
            // minute leaves no remainder modulo 60; longer labels are not checked.
            if (time.size() == 5) { // hh:mm
                EXPECT_EQ(std::fmod(ticks[i], 60.0), 0.0) << minutes << " min, " << time.toStdString();
            }
        }
    }
}

TEST(DynaPlot, ClickMovesTheCursorThere)
{
    CDynaPlot plot;
    plot.resize(600, 300);
    plot.replotNow();
    Recorder rec(plot);
    const double start = toOleDate(2026, 3, 5, 10, 0, 0);
    plot.setTimeWindow(start, start + 60 * kOneMinute);
    // The position below is measured from the axis rectangle, so the layout has to be up to date
    // with the new window first.
    plot.replotNow();
    const QRect r = plot.axisRect()->rect();
    const QPointF at(r.left() + r.width() / 4.0, r.center().y());
    QMouseEvent e(QEvent::MouseButtonPress, at, plot.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &e);
    EXPECT_TRUE(rec.cursor.empty()) << "a press may still become a drag";
    // On a release the left button is the one that changed, but it is no longer among the buttons
    // held. The plot places the cursor and emits clicked() only now.
    QMouseEvent up(QEvent::MouseButtonRelease, at, plot.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &up);
    EXPECT_EQ(rec.clicks, 1);
    ASSERT_EQ(rec.cursor.size(), 1u);
    // A quarter of 60 minutes is 15. One pixel spans at least 6 seconds in a plot 600 pixels wide,
    // so the tolerance of 30 seconds allows for a few pixels.
    EXPECT_NEAR(rec.cursor[0], start + 15 * kOneMinute, kOneMinute / 2);
}

TEST(DynaPlot, TicksWhileTickingIsOn)
{
    CDynaPlot plot;
    int ticks = 0;
    QObject::connect(&plot, &CDynaPlot::ticked, [&] { ++ticks; });
    plot.setTickInterval(5);
    plot.setTicking(true);
    QElapsedTimer t;
    t.start();
    // The time limit keeps a timer that never fires from hanging the run; the check after the loop
    // then fails instead.
    while (ticks < 3 && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GE(ticks, 3);
    plot.setTicking(false);
    const int stopped = ticks;
    t.restart();
    // Fifty milliseconds is ten intervals of the timer, enough for one still running to show
    // itself.
    while (t.elapsed() < 50)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ticks, stopped);
}

} // namespace
} // namespace trends

namespace trends {
namespace {

// A plot at a size, laid out, over one hour of 5 March 2026.
struct ExplorePlot {
    CDynaPlot plot;
    ExplorePlot()
    {
        plot.resize(900, 400);
        plot.setTimeWindow(toOleDate(2026, 3, 5, 10, 0, 0), toOleDate(2026, 3, 5, 11, 0, 0));
        // The helpers below read the axis rectangle, which gets its place in a replot.
        plot.replotNow();
    }
    // The result is in axis seconds; divide by 86400 and add 25569 to compare it with the plot's
    // dates.
    double timeAt(double px) const { return plot.xAxis->pixelToCoord(px); } // axis seconds
    // Turns a share of the axis width into a pixel: 0 is the left edge, 0.25 a quarter of the
    // window.
    double px(double share) const
    {
        const QRect r = plot.axisRect()->rect();
        return r.left() + share * r.width();
    }
    // `button` is the one that caused the event, `buttons` those held during it: a drag's move has
    // only the latter, a release only the former. The height is the middle of the axis rectangle,
    // so the pointer counts as over the lines.
    void mouse(QEvent::Type type, double x, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::NoButton)
    {
        const QPointF at(x, plot.axisRect()->rect().center().y());
        QMouseEvent e(type, at, plot.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&plot, &e);
    }
    // One step is 120 angle units, the amount wheelEvent divides by; positive steps zoom in.
    void wheel(double x, int steps)
    {
        const QPointF at(x, plot.axisRect()->rect().center().y());
        QWheelEvent e(at, plot.mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plot, &e);
    }
};

TEST(DynaPlotExplore, WheelZoomKeepsTheTimeUnderThePointer)
{
    for (const double share : {0.1, 0.5, 0.83}) {
        SCOPED_TRACE(share);
        ExplorePlot p;
        int views = 0;
        QObject::connect(&p.plot, &CDynaPlot::viewChanged, [&] { ++views; });
        const double x = p.px(share);
        const double before = p.timeAt(x);
        const double width = p.plot.timeEnd() - p.plot.timeStart();
        p.wheel(x, 1); // towards the screen: in
        EXPECT_NEAR(p.timeAt(x), before, 1e-3);
        EXPECT_NEAR(p.plot.timeEnd() - p.plot.timeStart(), width * 0.8, 1e-9);
        // Two steps back multiply the width by 0.8 to the power -2, or 1.5625: 60 minutes became
        // 48 and now become 75, which is 60 / 0.8.
        p.wheel(x, -2); // and out again, past the start
        EXPECT_NEAR(p.timeAt(x), before, 1e-3);
        EXPECT_NEAR(p.plot.timeEnd() - p.plot.timeStart(), width / 0.8, 1e-9);
        // The signal comes once per wheel event, not per step, though the second event carried two
        // steps.
        EXPECT_EQ(views, 2);
    }
}

TEST(DynaPlotExplore, DragMovesTheWindowByTheDraggedTime)
{
    ExplorePlot p;
    Recorder rec(p.plot);
    int views = 0;
    QObject::connect(&p.plot, &CDynaPlot::viewChanged, [&] { ++views; });
    const double start = p.plot.timeStart();
    const double cursor = p.plot.cursorPosition();
    const double from = p.px(0.6);
    const double to = p.px(0.35);
    // Has to be taken before the drag, since the same pixels stand for other times afterwards. A
    // quarter of the hour is 15 minutes.
    const double dragged = p.timeAt(from) - p.timeAt(to); // seconds, before the drag
    p.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Each move is measured from the press, not from the previous move: this one shifts the window
    // by 7.5 minutes and the next by 15 in total. Adding the moves up would give 22.5.
    p.mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    p.mouse(QEvent::MouseMove, to, Qt::LeftButton);
    p.mouse(QEvent::MouseButtonRelease, to, Qt::NoButton, Qt::LeftButton);
    // Dragged to the left: later times come into view.
    EXPECT_NEAR((p.plot.timeStart() - start) * 86400, dragged, 1e-3);
    EXPECT_NEAR((p.plot.timeEnd() - p.plot.timeStart()) * 24, 1.0, 1e-9);
    EXPECT_GE(views, 1);
    // The grabbed time is under the pointer again.
    EXPECT_NEAR(p.timeAt(to), (toOleDate(2026, 3, 5, 10, 36, 0) - 25569.0) * 86400, 1e-3);
    // The drag left the cursor, and with it the read-outs, where they were.
    EXPECT_TRUE(rec.cursor.empty());
    EXPECT_EQ(rec.clicks, 0);
    EXPECT_DOUBLE_EQ(p.plot.cursorPosition(), cursor);

    // A click that does not move is no drag: it places the cursor.
    const double still = p.plot.timeStart();
    p.mouse(QEvent::MouseButtonPress, to, Qt::LeftButton, Qt::LeftButton);
    // Two pixels stay under the four-pixel drag threshold, so the window must not move.
    p.mouse(QEvent::MouseMove, to + 2, Qt::LeftButton);
    p.mouse(QEvent::MouseButtonRelease, to + 2, Qt::NoButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(p.plot.timeStart(), still);
    EXPECT_EQ(rec.clicks, 1);
    ASSERT_EQ(rec.cursor.size(), 1u);
    // The cursor goes to where the button was pressed, not to where it was released two pixels
    // further on.
    EXPECT_NEAR((rec.cursor[0] - 25569.0) * 86400, p.timeAt(to), 1e-3);
}

TEST(DynaPlotExplore, HoverSpeaksOfTheNewWindowRightAfterADoubleClick)
{
    ExplorePlot p;
    const double x0 = toOleDate(2026, 3, 5, 0, 0, 0);
    std::vector<double> v(86400);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<double>(i % 100);
    p.plot.addLine("T202", x0, 1.0 / 86400, v.data(), static_cast<int>(v.size()));
    // As the archive page does: a double-click shows the whole day.
    QObject::connect(&p.plot, &CDynaPlot::doubleClicked, [&] { p.plot.setTimeWindow(x0, x0 + 1); });
    const double at = p.px(0.25);
    p.mouse(QEvent::MouseMove, at, Qt::NoButton);
    const QString before = p.plot.hoverText();
    ASSERT_FALSE(before.isEmpty());
    // The connected slot runs inside the emit, so the window already covers the day when the
    // handler refreshes the read-out. The pointer time goes from about 10:15 to about 06:00
    // without a further mouse move.
    p.mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    const QString after = p.plot.hoverText();
    EXPECT_NE(after, before);
    // The box reads the time now under the pointer, a quarter into the day.
    p.plot.replotNow();
    EXPECT_EQ(after.toStdString(), p.plot.readOutAt(p.timeAt(at) / 86400 + 25569.0).toStdString());
    EXPECT_TRUE(after.startsWith(QStringLiteral("05.03.2026 0"))) << after.toStdString();
}

TEST(DynaPlot, LinesKeepTheirThicknessOnDenseScreens)
{
    struct Case {
        double ratio;
        double dpi;
        int pixels;
    };
    // Ratio times dpi / 96 is rounded to the nearest pixel and kept at 1 or more: 1.5 gives 2,
    // 1.25 (120 dpi) gives 1, and a ratio and dpi of 0 still give 1.
    for (const Case& c : {Case{1, 96, 1}, Case{2, 96, 2}, Case{1, 192, 2}, Case{1.5, 96, 2}, Case{1, 120, 1},
                          Case{2, 192, 4}, Case{0, 0, 1}})
        EXPECT_EQ(linePixels(c.ratio, c.dpi), c.pixels) << c.ratio << " " << c.dpi;
}

TEST(DynaPlotExplore, HoverReadsEveryVisibleLineInItsUnits)
{
    ExplorePlot p;
    // One entry a second from 10:00: F302 on 0 … 1000 (no decimals), L402 on
    // the inverted 1000 … 0 (one decimal), D601 discrete, and a hidden line.
    const double x0 = toOleDate(2026, 3, 5, 10, 0, 0);
    std::vector<double> f302, l402, d601;
    for (int i = 0; i < 3600; ++i) {
        // Percent rising from 0 to just under 100 over the hour, with one gap at 10:30 to show how
        // a missing value reads.
        f302.push_back(i == 1800 ? std::numeric_limits<double>::quiet_NaN() : i / 36.0);
        l402.push_back(100 - i / 36.0);
        d601.push_back(i % 600 < 300 ? 100 : 0);
    }
    const double dx = 1.0 / 86400;
    p.plot.addLine("F302", x0, dx, f302.data(), 3600);
    p.plot.setLineInfo(0, {"Расход газа", "нм3/ч", 0, 1000, 0});
    p.plot.addLine("L402", x0, dx, l402.data(), 3600);
    p.plot.setLineInfo(1, {"Уровень", "мм", 1000, 0, 1});
    p.plot.addLine("D601", x0, dx, d601.data(), 3600);
    p.plot.setLineMode(2, CDynaPlot::DiscreteMode);
    p.plot.addLine("HIDE", x0, dx, d601.data(), 3600);
    p.plot.setLineVisible(3, false);

    struct Case {
        int second;
        const char* rows;
    };
    // Second 1234 is 34.28 percent for F302, so 343 of 1000; L402 holds 65.72 percent, which on
    // its inverted scale is 1000 - 657.2 = 342.8. D601 is on because 1234 % 600 = 34 is below 300.
    // A dash stands without a unit, and the hidden line gets no row.
    for (const Case& c : {Case{1234, "F302  343 нм3/ч\nL402  342.8 мм\nD601  On"},
                          Case{1500, "F302  417 нм3/ч\nL402  416.7 мм\nD601  OFF"},
                          Case{1800, "F302  —\nL402  500.0 мм\nD601  On"}}) {
        SCOPED_TRACE(c.second);
        // The slot's entry in the channel's units, worked out apart from the plot.
        if (c.second == 1234) {
            EXPECT_EQ(QString::number(f302[1234] * 10, 'f', 0).toStdString(), "343");
            EXPECT_EQ(QString::number(1000 - l402[1234] * 10, 'f', 1).toStdString(), "342.8");
        }
        // The 0.4 puts x inside the slot rather than on its border, so rounding in the date
        // arithmetic cannot tip it into a neighbouring entry.
        const double x = x0 + (c.second + 0.4) * dx;
        const QString expected = QString::asprintf("05.03.2026 10:%02d:%02d\n", c.second / 60, c.second % 60) + c.rows;
        EXPECT_EQ(p.plot.readOutAt(x).toStdString(), expected.toStdString());
        // Hovering there, with a window narrow enough that a pixel is a fraction of a second.
        p.plot.setTimeWindow(x - 30 * dx, x + 30 * dx);
        p.plot.replotNow();
        p.mouse(QEvent::MouseMove, p.plot.xAxis->coordToPixel((x - 25569.0) * 86400), Qt::NoButton);
        EXPECT_EQ(p.plot.hoverText().toStdString(), expected.toStdString());
    }
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&p.plot, &leave);
    EXPECT_TRUE(p.plot.hoverText().isEmpty());
}

TEST(DynaPlotExplore, RightAxisShowsTheSelectedChannelsRange)
{
    ExplorePlot p;
    const double v[] = {50, 50};
    p.plot.addLine("P101", 46000, 1.0 / 86400, v, 2);
    p.plot.setLineInfo(0, {"Давление", "кПа", 0, 1000, 0});
    p.plot.addLine("L402", 46000, 1.0 / 86400, v, 2);
    p.plot.setLineInfo(1, {"Уровень", "мм", 1000, 0, 0});
    p.plot.setValueMin(-5);
    p.plot.setValueMax(105);
    EXPECT_FALSE(p.plot.yAxis2->visible());

    p.plot.selectLine(0);
    EXPECT_TRUE(p.plot.yAxis2->visible());
    // The right axis spans the same heights as the percent axis: -5 percent of 0 to 1000 is -50,
    // and 105 percent is 1050.
    EXPECT_NEAR(p.plot.yAxis2->range().lower, -50, 1e-9);
    EXPECT_NEAR(p.plot.yAxis2->range().upper, 1050, 1e-9);
    EXPECT_EQ(p.plot.yAxis2->label(), "P101, кПа");
    EXPECT_EQ(p.plot.graph(0)->pen().width(), 2);
    EXPECT_EQ(p.plot.yAxis->range().lower, -5); // the percent axis stays

    // An inverted range reads downwards; the axis follows the percent axis.
    p.plot.selectLine(1);
    EXPECT_EQ(p.plot.graph(0)->pen().width(), 1);
    // Here -5 percent is 1050 and 105 percent is -50. The range is still stored in ascending
    // order, and the reversed flag carries the direction.
    EXPECT_TRUE(p.plot.yAxis2->rangeReversed());
    EXPECT_NEAR(p.plot.yAxis2->range().lower, -50, 1e-9);
    EXPECT_NEAR(p.plot.yAxis2->range().upper, 1050, 1e-9);
    p.plot.setValueMax(50);
    // The percent axis now ends at 50, which is 500 on this scale and, being inverted, the lower
    // bound. The right axis has to follow without the line being selected again.
    EXPECT_NEAR(p.plot.yAxis2->range().lower, 500, 1e-9);

    p.plot.selectLine(-1);
    EXPECT_FALSE(p.plot.yAxis2->visible());
}

} // namespace
} // namespace trends
