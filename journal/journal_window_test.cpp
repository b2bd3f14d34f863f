/*
 * Drives the journal strip through a shown main window and a real logbook in a temporary
 * directory. Much of the window's work is queued to the user-interface thread, so the tests act,
 * call settle() to let that work run, and then look at the result. They follow three things apart
 * from each other: the state the window is shown in, the flag that double-clicks turn over, and
 * the number of refits. The last two tests feed lines through the logbook and check which ones the
 * list keeps and where it is scrolled.
 */
#include "journal/journal_window.h"

#include "journal/logbook.h"

#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>

namespace journal {
namespace {

class JournalWindowTest : public ::testing::Test {
protected:
    // The frame gets a central widget and is shown before the window is made, because the strip
    // takes its place from that widget's position on the screen.
    JournalWindowTest()
        : logbook(config())
    {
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
        // Several passes give events posted while earlier ones ran a chance to be handled too.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    enum class Shown { Hidden, Normal, Maximised };
    Shown shown() const
    {
        // Visibility is asked first, since a hidden widget can still report itself as maximised.
        if (!window->isVisible())
            return Shown::Hidden;
        return window->isMaximized() ? Shown::Maximised : Shown::Normal;
    }

    // The order of these members matters. config() reads dir while logbook is being built, so dir
    // comes first. Destruction runs backwards: window goes first, while the logbook it unhooks its
    // callback from still exists, and before frame, its Qt parent, which would otherwise delete it
    // a second time.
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
    EXPECT_EQ(window->windowType(), Qt::Tool);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    // The native window exists only once the widget has been shown, and windowHandle() is null
    // until then.
    window->showForAlarm();
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->transientParent(), frame.windowHandle());
    window->hide();
    const QRect strip = window->stripGeometry();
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
    // Each double-click posts one fit, and settle() has let both run.
    EXPECT_EQ(window->fitCount(), 2);
}

TEST_F(JournalWindowTest, ShowJournalKeepsTheFlagSoTheFirstDoubleClickStaysMaximised)
{
    window->showJournal();
    settle();
    EXPECT_EQ(shown(), Shown::Maximised);
    EXPECT_EQ(window->maximisedFlag(), 0);
    // The flag is still 0 here, so the toggle maximises a window that is maximised already.
    window->toggleOnDoubleClick();
    settle();
    EXPECT_EQ(shown(), Shown::Maximised);
    EXPECT_EQ(window->maximisedFlag(), 1);
    window->toggleOnDoubleClick();
    settle();
    EXPECT_EQ(shown(), Shown::Normal);
    EXPECT_EQ(window->maximisedFlag(), 0);
    // One fit from showJournal() and one from each of the two toggles.
    EXPECT_EQ(window->fitCount(), 3);
}

TEST_F(JournalWindowTest, AlarmWhileMaximisedShowsNormalWithoutRefitAndKeepsTheFlag)
{
    window->toggleOnDoubleClick();
    settle();
    // Taken after settle(), so the fit of the first toggle is already counted.
    const int fits = window->fitCount();
    // The alarm thread asks from its own thread.
    std::thread alarm([&] { window->requestShowForAlarm(); });
    // Once the thread has ended its request is surely queued, and settle() will deliver it.
    alarm.join();
    settle();
    EXPECT_EQ(shown(), Shown::Normal);
    EXPECT_EQ(window->maximisedFlag(), 1);
    EXPECT_EQ(window->fitCount(), fits);
    window->toggleOnDoubleClick(); // flag 1: normal again, refitted
    settle();
    EXPECT_EQ(shown(), Shown::Normal);
    EXPECT_EQ(window->maximisedFlag(), 0);
    EXPECT_EQ(window->fitCount(), fits + 1);
    // With the flag back at 0, shown state and flag agree again and the toggle maximises.
    window->toggleOnDoubleClick();
    settle();
    EXPECT_EQ(shown(), Shown::Maximised);
    EXPECT_EQ(window->maximisedFlag(), 1);
}

TEST_F(JournalWindowTest, DoubleClickOnTheListToggles)
{
    window->showForAlarm();
    QWidget* viewport = window->list()->viewport();
    // The event goes to the viewport, where the window has its event filter; the list widget
    // itself is not watched.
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
    std::thread worker([&] {
        logbook.Start();
        for (int i = 0; i < 150; ++i)
            logbook.entry("05.03.2026 - 07:08:09;;", "T" + std::to_string(i) + " >100.000000 ");
    });
    // This thread handles no events while it waits, so the worker's many callbacks leave a single
    // queued refresh that takes in all the lines.
    worker.join();
    settle();
    QListWidget* list = window->list();
    // Of T0 to T149 the last hundred stay, T50 to T149.
    ASSERT_EQ(list->count(), 100);
    EXPECT_EQ(list->item(99)->text(), QStringLiteral("05.03.2026 - 07:08:09;; T149 >100.000000 "));
    EXPECT_EQ(list->item(0)->text(), QString::fromStdString(logbook.lines().front()));
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    EXPECT_EQ(list->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor(192, 192, 192));
}

TEST_F(JournalWindowTest, NoDroppingOrScrollingWhileTheUserDragsTheScrollBar)
{
    window->showJournal();
    settle();
    logbook.Start();
    for (int i = 0; i < 100; ++i)
        logbook.entry("", "line " + std::to_string(i));
    // The pending refresh and fit both scroll to the bottom, so they must be over before the bar
    // is moved.
    settle();
    QScrollBar* bar = window->list()->verticalScrollBar();
    // Without a range to scroll in, setValue(3) would be cut to 0 and the test would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(3);
    // A slider held down is what the window takes as a drag, so new lines are added but nothing is
    // dropped.
    bar->setSliderDown(true);
    for (int i = 100; i < 110; ++i)
        logbook.entry("", "line " + std::to_string(i));
    settle();
    EXPECT_EQ(window->list()->count(), 110);
    EXPECT_EQ(bar->value(), 3);
    EXPECT_EQ(window->list()->item(109)->text(), QStringLiteral("line 109"));
    bar->setSliderDown(false);
    logbook.entry("", "line 110");
    settle();
    EXPECT_EQ(window->list()->count(), 100);
    EXPECT_EQ(window->list()->item(0)->text(), QStringLiteral("line 11"));
    EXPECT_EQ(bar->value(), bar->maximum());
}

} // namespace
} // namespace journal
