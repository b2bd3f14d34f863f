/*
 * Drives a real journal window over a real main window, with a logbook writing into a temporary
 * directory, and checks what an operator would see. Tests feed the logbook or a ready-made
 * "alarm.LOG", act on the window, call settle() so that queued refreshes and fits run, and then
 * read rows, geometry, flags and colours. Some entries come from a second thread, which is joined
 * before settle(), so the checks never race with a writer. The expected row counts include the
 * line that Start() itself writes.
 */
#include "journal_window/journal_window.h"

#include "formats/cp1251.h"
#include "journal_window/journal_window_model.h"
#include "journal/logbook.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QToolButton>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>

namespace journal {
namespace {

// The order of the members matters. The directory comes before the logbook because config() reads
// its path while the logbook is being constructed. The window comes last, so it is destroyed
// first, while its owner and the logbook still exist; were the frame destroyed earlier, it would
// delete its child window and the unique_ptr would delete it again.
class JournalWindowTest : public ::testing::Test {
protected:
    JournalWindowTest()
        : logbook(config())
    {
        // The central widget stands for the page area whose bottom band the strip takes; the
        // geometry test measures against it.
        frame.setCentralWidget(new QWidget);
        frame.resize(1000, 700);
        frame.show();
        window = std::make_unique<JournalWindow>(logbook, &frame);
    }

    LogbookConfig config()
    {
        LogbookConfig c;
        c.filePath = dir.path().toStdString();
        return c;
    }

    // Lets the queued calls of the window run.
    static void settle()
    {
        // One queued call may post another, so several passes are made. This does not wait for
        // timers to run out; the test of typed filter text has to poll for that.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    enum class Shown { Hidden, Normal, Maximised };
    Shown shown() const
    {
        // Visibility is asked first because a hidden widget can still carry the maximised state.
        if (!window->isVisible())
            return Shown::Hidden;
        return window->isMaximized() ? Shown::Maximised : Shown::Normal;
    }

    QTemporaryDir dir;
    QMainWindow frame;
    CLogbook logbook;
    std::unique_ptr<JournalWindow> window;
};

TEST_F(JournalWindowTest, HiddenAtCreationAsAStripAtTheBottomOfTheClientArea)
{
    EXPECT_EQ(shown(), Shown::Hidden);
    EXPECT_EQ(window->maximisedFlag(), 0);
    // Above its owner only, not above every program's windows.
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // windowType() keeps just the type bits, so the frameless hint needs its own check on the full
    // flags.
    EXPECT_EQ(window->windowType(), Qt::Tool);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    window->showForAlarm();
    ASSERT_NE(window->windowHandle(), nullptr);
    // The transient parent is what keeps the strip above its main window without the stay-on-top
    // hint. Native handles exist once both windows have been shown.
    EXPECT_EQ(window->windowHandle()->transientParent(), frame.windowHandle());
    EXPECT_EQ(window->geometry(), window->stripGeometry()); // a list's smallest size does not stretch it
    window->hide();
    const QRect strip = window->stripGeometry();
    // The central widget's corner is mapped to global coordinates because the strip is a top-level
    // window placed on the screen.
    const QRect client(frame.centralWidget()->mapToGlobal(QPoint(0, 0)), frame.centralWidget()->size());
    EXPECT_TRUE(client.contains(strip)) << strip.x() << "," << strip.y() << " " << strip.width() << "x" << strip.height();
    EXPECT_EQ(strip.bottom(), client.bottom());
    EXPECT_LT(strip.height(), 40);
    EXPECT_GT(strip.width(), 500);
}

TEST_F(JournalWindowTest, TwoDoubleClicksMaximiseAndRestore)
{
    window->toggleOnDoubleClick();
    settle();
    EXPECT_EQ(shown(), Shown::Maximised);
    EXPECT_EQ(window->maximisedFlag(), 1);
    window->toggleOnDoubleClick();
    settle();
    EXPECT_EQ(shown(), Shown::Normal);
    EXPECT_EQ(window->maximisedFlag(), 0);
    // One fit for each change of state: repeated fits for a single double-click would raise the
    // count.
    EXPECT_EQ(window->fitCount(), 2);
}

// The double-click follows the flag, not the look of the window. The command leaves the flag at 0,
// so the first double-click sets it to 1 and the window stays maximised; the second finds 1 and
// restores the strip. That makes three fits with the command's own.
TEST_F(JournalWindowTest, ShowJournalKeepsTheFlagSoTheFirstDoubleClickStaysMaximised)
{
    window->showJournal();
    settle();
    EXPECT_EQ(shown(), Shown::Maximised);
    EXPECT_EQ(window->maximisedFlag(), 0);
    window->toggleOnDoubleClick();
    settle();
    EXPECT_EQ(shown(), Shown::Maximised);
    EXPECT_EQ(window->maximisedFlag(), 1);
    window->toggleOnDoubleClick();
    settle();
    EXPECT_EQ(shown(), Shown::Normal);
    EXPECT_EQ(window->maximisedFlag(), 0);
    EXPECT_EQ(window->fitCount(), 3);
}

TEST_F(JournalWindowTest, ANewAlarmScrollsTheWholeScreenJournalButLeavesItThere)
{
    logbook.Start();
    // More lines than the strip keeps, so that the whole-screen list has something to scroll and
    // the trimmed count can be checked at the end.
    for (int i = 0; i < 300; ++i)
        logbook.entry("05.03.2026 - 07:08:09;;T" + std::to_string(i), ">100.000000 ");
    settle();
    window->toggleOnDoubleClick();
    settle();
    QScrollBar* bar = window->list()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2); // the reader looks at older lines
    // The alarm thread logs and asks from its own thread.
    std::thread alarm([&] {
        logbook.entry("05.03.2026 - 07:08:10;;P1", ">5.000000 ");
        window->requestShowForAlarm();
    });
    // Joining first makes sure that both the entry and the request have been queued before
    // settle() runs them on this thread.
    alarm.join();
    settle();
    EXPECT_EQ(shown(), Shown::Maximised);
    EXPECT_TRUE(window->wholeScreen());
    EXPECT_EQ(window->maximisedFlag(), 1);
    // The reader had scrolled to the middle; the alarm moves the list to its end but leaves the
    // window state and the flag alone.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(window->shownLine(window->shownLines() - 1), QStringLiteral("05.03.2026 - 07:08:10;;P1 >5.000000 "));
    window->toggleOnDoubleClick(); // flag 1: back to the strip
    settle();
    EXPECT_EQ(shown(), Shown::Normal);
    EXPECT_EQ(window->maximisedFlag(), 0);
    // The strip shows an alarm in its normal state.
    window->requestShowForAlarm();
    settle();
    EXPECT_EQ(shown(), Shown::Normal);
    // The journal took 302 lines: the start line, 300 entries and the alarm. The strip keeps the
    // newest hundred.
    EXPECT_EQ(window->shownLines(), 100);
}

TEST_F(JournalWindowTest, CaptionCloseButtonAndEscReturnToTheStrip)
{
    // isVisible() would be false here anyway, as the window is still hidden; isVisibleTo() tells
    // whether the caption itself is hidden within it.
    EXPECT_FALSE(window->captionBar()->isVisibleTo(window.get()));
    // The first pass uses the close button, the second Esc; each must leave the same state behind.
    for (int way = 0; way < 2; ++way) {
        window->showJournal();
        settle();
        ASSERT_EQ(shown(), Shown::Maximised);
        EXPECT_TRUE(window->captionBar()->isVisible());
        auto* title = window->captionBar()->findChild<QLabel*>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QStringLiteral("Журнал событий"));
        EXPECT_TRUE(window->closeButton()->isVisible());
        if (way == 0) {
            window->closeButton()->click();
        } else {
            // Esc typed in the filter box reaches the window.
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(window->filterBox(), &esc);
        }
        settle();
        EXPECT_EQ(shown(), Shown::Normal) << way;
        EXPECT_FALSE(window->captionBar()->isVisible()) << way;
        EXPECT_EQ(window->maximisedFlag(), 0);
    }
}

TEST_F(JournalWindowTest, AlarmAndNormalLinesDifferAndReadAtAContrastOfFourAndAHalf)
{
    logbook.Start();
    logbook.entry("05.03.2026 - 07:08:09;;T1", ">100.000000 ");
    logbook.entry("05.03.2026 - 07:08:10;*;T1", "в норме");
    logbook.entry("05.03.2026 - 07:08:11;", "квитирование");
    logbook.entry("05.03.2026 - 07:08:12;", "пуск системы");
    settle();
    QAbstractItemModel* m = window->list()->model();
    // Row 0 is the start line, followed by the four entries in the order written.
    ASSERT_EQ(m->rowCount(), 5);
    // Colours are read through the list's own model, so the check covers what the view is given,
    // including any proxy in between.
    auto colour = [&](int row, int role) { return m->index(row, 0).data(role).value<QColor>(); };
    for (int row = 0; row < 5; ++row) {
        const double ratio = contrastRatio(colour(row, Qt::ForegroundRole), colour(row, Qt::BackgroundRole));
        EXPECT_GE(ratio, 4.5) << m->index(row, 0).data().toString().toStdString() << " " << ratio;
    }
    // Alarm (row 1) and return to normal (row 2) look different.
    EXPECT_NE(colour(1, Qt::ForegroundRole), colour(2, Qt::ForegroundRole));
    EXPECT_NE(colour(1, Qt::BackgroundRole), colour(2, Qt::BackgroundRole));
    // The old red on grey would not do.
    EXPECT_LT(contrastRatio(QColor(255, 0, 0), QColor(192, 192, 192)), 4.5);
    EXPECT_NEAR(contrastRatio(QColor(0, 0, 0), QColor(255, 255, 255)), 21.0, 1e-9);
}

TEST_F(JournalWindowTest, AHundredThousandLineFileOpensAtItsEndAndScrollsBackToItsFirstLine)
{
    {
        std::string bytes;
        for (int i = 0; i < 100000; ++i)
            bytes += "05.03.2026 - 07:08:09;;T" + std::to_string(i) + " >100.000000 \r\n";
        // The inner block ends the life of f, which flushes and closes it before the logbook
        // appends to the same file. The mode is binary, hence the line ends written out as "\r\n".
        QFile f(dir.filePath(QStringLiteral("alarm.LOG")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    logbook.Start(); // appends the start line
    settle();
    window->showJournal();
    settle();
    // Only the newest block is read at first.
    EXPECT_GT(window->shownLines(), 100);
    // The upper bound proves that opening does not read the whole file; the lower one proves that
    // history was added to the live line.
    EXPECT_LT(window->shownLines(), 5000);
    EXPECT_EQ(window->shownLine(window->shownLines() - 1), QStringLiteral("Журнал Started: alarm.LOG"));
    EXPECT_EQ(window->shownLine(window->shownLines() - 2), QStringLiteral("05.03.2026 - 07:08:09;;T99999 >100.000000 "));

    // The reader scrolls up again and again: block after block, to the first line.
    QScrollBar* bar = window->list()->verticalScrollBar();
    // The limit of 1000 rounds ends the loop if loading stalls. The count is checked afterwards
    // too: more than ten rounds show that the file came in blocks.
    int rounds = 0;
    for (; rounds < 1000 && window->shownLine(0) != QStringLiteral("05.03.2026 - 07:08:09;;T0 >100.000000 "); ++rounds) {
        bar->setValue(bar->minimum());
        // The top line is remembered before settle() and looked up afterwards at the scroll value,
        // which here serves as a row number. Rows inserted above must raise that value by as many
        // rows.
        const QString top = window->shownLine(0);
        settle();
        // The line that was at the top stays in view, not a jump to the new first line.
        EXPECT_EQ(window->shownLine(bar->value()), top);
    }
    // The 100000 lines of the file and the start line. A line read twice where history meets the
    // live lines, or lost between two blocks, would change this sum.
    EXPECT_EQ(window->shownLines(), 100001);
    EXPECT_GT(rounds, 10);
    for (int i : {0, 1, 54321, 99999})
        EXPECT_EQ(window->shownLine(i), QStringLiteral("05.03.2026 - 07:08:09;;T%1 >100.000000 ").arg(i));
    // Back to the strip: only the journal's own newest lines.
    window->returnToStrip();
    settle();
    // The history is dropped and the start line is left, the one line this logbook wrote itself.
    EXPECT_EQ(window->shownLines(), 1);
}

TEST_F(JournalWindowTest, TheFilterShowsOnlyMatchingLinesOfTheWholeFile)
{
    {
        std::string bytes;
        for (int i = 0; i < 20000; ++i)
            bytes += formats::utf8ToCp1251("0" + std::to_string(1 + i % 9) + ".03.2026 - 07:08:09;" + (i % 2 ? "*;" : ";")
                                          + "T" + std::to_string(i % 50) + (i % 2 ? " в норме" : " >100.000000 ")).bytes
                + "\r\n";
        QFile f(dir.filePath(QStringLiteral("alarm.LOG")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    window->showJournal();
    settle();
    window->setFilterText(QStringLiteral("t7 "));
    // T7 is an alarm every 50 lines from line 7 on; its code only, not T17 or T27.
    ASSERT_EQ(window->shownLines(), 400);
    EXPECT_EQ(window->shownLine(0), QStringLiteral("08.03.2026 - 07:08:09;*;T7 в норме"));
    // Half of the lines are odd and so carry this text; capitals check that case is ignored for
    // Cyrillic as well.
    window->setFilterText(QStringLiteral("В НОРМЕ"));
    EXPECT_EQ(window->shownLines(), 10000);
    // Text set in the box takes the delayed path, unlike setFilterText(), whose result was read at
    // once above.
    window->filterBox()->setText(QStringLiteral("05.03.2026"));
    QElapsedTimer t;
    t.start();
    // Day 5 is every ninth line from line 4 on: 20000 = 9 * 2222 + 2.
    while (window->shownLines() != 2222 && t.elapsed() < 5000)
        settle(); // typed text takes effect after a short pause
    EXPECT_EQ(window->shownLines(), 2222);
    window->returnToStrip();
    settle();
    EXPECT_EQ(window->filterBox()->text(), QString());
    // This logbook was never started and wrote nothing, so without history the list is empty.
    EXPECT_EQ(window->shownLines(), 0);
}

TEST_F(JournalWindowTest, DoubleClickOnTheListToggles)
{
    window->showForAlarm();
    QWidget* viewport = window->list()->viewport();
    // The event goes to the viewport because that is the child of a scroll area on which mouse
    // events arrive.
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(5, 5), viewport->mapToGlobal(QPointF(5, 5)),
        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    settle();
    EXPECT_EQ(window->maximisedFlag(), 1);
    EXPECT_EQ(shown(), Shown::Maximised);
}

TEST_F(JournalWindowTest, ListKeepsTheNewestHundredLinesFromAWorkerScrolledToTheNewest)
{
    window->showJournal();
    // The worker writes 151 lines, the start line included, while the list is on the whole screen;
    // the return to the strip must then cut them to a hundred.
    std::thread worker([&] {
        logbook.Start();
        for (int i = 0; i < 150; ++i)
            logbook.entry("05.03.2026 - 07:08:09;;", "T" + std::to_string(i) + " >100.000000 ");
    });
    worker.join();
    settle();
    window->returnToStrip();
    settle();
    QListView* list = window->list();
    ASSERT_EQ(window->shownLines(), 100);
    EXPECT_EQ(window->shownLine(99), QStringLiteral("05.03.2026 - 07:08:09;; T149 >100.000000 "));
    // Row 99 is T149, so row 0 should be T50. It is compared with the journal's own oldest line,
    // as both keep the same hundred.
    EXPECT_EQ(window->shownLine(0), QString::fromStdString(logbook.lines().front()));
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor(192, 192, 192));
}

TEST_F(JournalWindowTest, NoDroppingOrScrollingWhileTheUserDragsTheScrollBar)
{
    window->showForAlarm();
    window->resize(window->width(), 200);
    settle();
    logbook.Start();
    for (int i = 0; i < 100; ++i)
        logbook.entry("", "line " + std::to_string(i));
    settle();
    QScrollBar* bar = window->list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(3);
    // A slider held down stands for the user dragging: new lines are still appended, but neither
    // trimming nor scrolling may move the rows under the hand.
    bar->setSliderDown(true);
    for (int i = 100; i < 110; ++i)
        logbook.entry("", "line " + std::to_string(i));
    settle();
    EXPECT_EQ(window->shownLines(), 110);
    EXPECT_EQ(bar->value(), 3);
    EXPECT_EQ(window->shownLine(109), QStringLiteral("line 109"));
    bar->setSliderDown(false);
    logbook.entry("", "line 110");
    settle();
    EXPECT_EQ(window->shownLines(), 100);
    EXPECT_EQ(window->shownLine(0), QStringLiteral("line 11"));
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The strip as the operator reads it: the line the list shows, unless the
// waiting alarm lies over it.
TEST_F(JournalWindowTest, TheStripShowsTheAlarmThatWaitsForAckOverNewerLines)
{
    const struct {
        std::vector<std::pair<const char*, const char*>> entries;
        const char* strip;
    } cases[] = {
        // Another channel's return to normal does not hide T2's alarm.
        {{{"05.03.2026 - 07:08:09;;T1", ">100.000000 "}, {"05.03.2026 - 07:08:10;;T2", "<0.000000 "},
             {"05.03.2026 - 07:08:11;*;T1", "в норме"}},
            "05.03.2026 - 07:08:10;;T2 <0.000000   +1"},
        // Nor a link restored; one channel's second alarm counts once.
        {{{"05.03.2026 - 07:08:09;;T1", ">100.000000 "}, {"05.03.2026 - 07:08:10;*;T1", "в норме"},
             {"05.03.2026 - 07:08:11;;T1", "<0.000000 "},
             {"05.03.2026 - 07:08:12;;P1,P2", "связь с устройством 3 восстановлена"}},
            "05.03.2026 - 07:08:11;;T1 <0.000000"},
        // After ACK and after a stop nothing waits: the newest line shows.
        {{{"05.03.2026 - 07:08:09;;T1", ">100.000000 "}, {"05.03.2026 - 07:08:10;", "квитирование"},
             {"05.03.2026 - 07:08:11;*;T1", "в норме"}},
            "05.03.2026 - 07:08:11;*;T1 в норме"},
        {{{"05.03.2026 - 07:08:09;;T1", ">100.000000 "}, {"05.03.2026 - 07:08:10;", "опрос остановлен оператором"}},
            "05.03.2026 - 07:08:10; опрос остановлен оператором"},
        // A lost link is no channel alarm waiting for ACK.
        {{{"05.03.2026 - 07:08:09;;P1,P2", "нет связи с устройством 3"}},
            "05.03.2026 - 07:08:09;;P1,P2 нет связи с устройством 3"},
    };
    for (const auto& c : cases) {
        // Each case has its own journal and strip, so no waiting alarm carries over. The strip is
        // declared second and thus destroyed before the journal it refers to.
        CLogbook journal(config());
        JournalWindow strip(journal, &frame);
        journal.Start();
        for (const auto& [id, message] : c.entries)
            journal.entry(id, message);
        strip.showForAlarm();
        settle();
        const QLabel* waiting = strip.waitingAlarm();
        const QString shown = waiting->isVisible() ? waiting->text() : strip.shownLine(strip.shownLines() - 1);
        EXPECT_EQ(shown, QString::fromUtf8(c.strip));
        if (waiting->isVisible()) {
            // The label must cover the list exactly, or part of a newer line would show beside the
            // alarm.
            EXPECT_EQ(waiting->geometry(), strip.list()->geometry());
            // On the whole screen every line shows in the list itself.
            strip.showJournal();
            // No settle() is needed here: the label is hidden and shown within the call itself.
            EXPECT_FALSE(waiting->isVisible());
            strip.returnToStrip();
            EXPECT_TRUE(waiting->isVisible());
        }
    }
}

TEST_F(JournalWindowTest, ARestoredLinkReadsAsAReturnToNormal)
{
    logbook.Start();
    logbook.entry("05.03.2026 - 07:08:09;;P1,P2", "нет связи с устройством 3");
    logbook.entry("05.03.2026 - 07:08:10;;P1,P2", "связь с устройством 3 восстановлена");
    logbook.entry("05.03.2026 - 07:08:11;*;T1", "в норме");
    logbook.entry("05.03.2026 - 07:08:12;;T1", ">100.000000 ");
    settle();
    QAbstractItemModel* m = window->list()->model();
    // Rows: 0 start, 1 link lost, 2 link restored, 3 return to normal, 4 alarm. The pairs 2 and 3,
    // and 1 and 4, must match in both text and background colour.
    ASSERT_EQ(m->rowCount(), 5);
    auto colours = [&](int row) {
        return std::pair(m->index(row, 0).data(Qt::ForegroundRole).value<QColor>(),
            m->index(row, 0).data(Qt::BackgroundRole).value<QColor>());
    };
    EXPECT_EQ(colours(2), colours(3)); // restored as normal
    EXPECT_EQ(colours(1), colours(4)); // lost as an alarm
    EXPECT_NE(colours(1), colours(2));
}

} // namespace
} // namespace journal
