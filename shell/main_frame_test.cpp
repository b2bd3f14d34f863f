/*
 * Drives a real main window over a real station, with the settings, channel base, screens and
 * logbook kept in a temporary directory. The fixture builds the station and window at the first
 * call of frame(), so whatever a test writes to files or settings for the start-up has to be
 * written before that call. Tests that need other notices, an archive or their own settings build
 * a station and window themselves. A close that asks blocks inside close(), so its answer is
 * prepared beforehand by a timer that acts while the question is up. Outcomes are read from the
 * station, the widgets, the stored settings and the kinds of the journal lines.
 */
#include "shell/main_frame.h"

#include "archive/archive_component.h"
#include "archive/archive_status.h"
#include "core/recording_notices.h"
#include "core/station.h"
#include "journal_window/journal_window.h"
#include "journal/journal_history.h"
#include "journal/logbook.h"
#include "indicators/panel_page.h"
#include "shell/elided_label.h"
#include "platform/clock.h"
#include "platform/qt_settings.h"
#include "shell/message_box_notices.h"
#include "shell/orvello_view.h"
#include "shell/page_registry.h"
#include "shell/window_program.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QToolButton>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace shell {
namespace {

// A working directory with one panel screen and one channel, and settings in
// a temporary file.
class MainFrameTest : public ::testing::Test {
protected:
    // The channel base starts empty. A test that needs a measured channel writes chanel.bas again
    // before the start-up.
    MainFrameTest()
    {
        initShellResources();
        write("chanel.bas", "");
        write("display.dat", "#Display\r\n$1024\r\nC:1\r\nI:0;\r\nD:Panel\r\n");
    }

    // Opening with WriteOnly truncates, so a second write of the same name replaces the file. The
    // contents are on disk on return, because f closes as it leaves scope. A failed ASSERT_TRUE
    // leaves only this helper and does not end the calling test.
    void write(const char* name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Builds and starts the window once; later calls return the same one. The station member is
    // null until the first call, so tests call frame() before they use it.
    CMainFrame& frame()
    {
        if (!m_frame) {
            station = std::make_unique<core::Station>(settings, clock, notices);
            m_frame = std::make_unique<CMainFrame>(*station, logbook, factory);
            m_frame->startUp(dir.path().toStdString());
        }
        return *m_frame;
    }

    // Once the close question shows, notes what it asks and presses the
    // button of that object name ("stopAndClose", "cancel"), or calls act.
    void answerCloseQuestion(const QString& button, std::function<void()> act = {})
    {
        // Call this before close(): the timer fires in the event loop of the blocking question. A
        // call made afterwards would come too late. The parent is the window, which this call
        // builds if it does not exist yet.
        auto* poll = new QTimer(&frame());
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, button, act] {
            QMessageBox* box = m_frame->closeQuestion();
            if (!box || !box->isVisible())
                return;
            // The timer ends with the first visible box it meets, so one call answers one question
            // and the next close that asks needs another call.
            poll->deleteLater();
            // The question comes first and then the button texts, so a box with two buttons adds
            // three entries to asked.
            asked << box->text();
            for (QAbstractButton* b : box->buttons())
                asked << b->text();
            // When act is given, the button name is ignored. A name that matches no button presses
            // nothing, and close() then goes on waiting.
            if (act)
                act();
            else if (auto* b = box->findChild<QPushButton*>(button))
                b->click();
        });
        poll->start(10);
    }

    // The journal lines of operator stops.
    int stopLines() const
    {
        // The comparison adds 1 for a stop line and 0 for another line, so the count does not
        // depend on the wording of the lines.
        int n = 0;
        for (const std::string& l : logbook.lines())
            n += journal::journalLineKind(l) == journal::LineKind::Stop;
        return n;
    }

    // Grows over the whole test; a test that closes twice clears it in between to look at the
    // second question alone.
    QStringList asked;
    // Declared before the settings and the logbook because both take their paths from it while
    // they are constructed. It is also destroyed after them, so the directory outlives its users.
    QTemporaryDir dir;
    platform::QtSettings settings{dir.filePath(QStringLiteral("settings.ini"))};
    platform::SystemClock clock;
    core::testing::RecordingNotices notices;
    // The configuration is filled in by a lambda called on the spot, since the logbook needs it at
    // construction. filePath receives the directory itself, not the name of a file in it.
    journal::CLogbook logbook{[this] {
        journal::LogbookConfig c;
        c.filePath = dir.path().toStdString();
        return c;
    }()};
    // Stays as constructed except in the test that needs a real CPanelPage, which registers the
    // pages before the window is built.
    PageFactory factory;
    // Declared before m_frame, so the window, which keeps a reference to the station, is destroyed
    // first.
    std::unique_ptr<core::Station> station;
    std::unique_ptr<CMainFrame> m_frame;

    // The body runs before any member is destroyed, so the station closes while the window still
    // exists. The pointer is null in tests that built their own station and did not call frame().
    ~MainFrameTest() override
    {
        if (station)
            station->close();
    }
};

TEST_F(MainFrameTest, StartItemIsCheckedExactlyWhileAcquisitionRuns)
{
    QAction* start = frame().startAction();
    EXPECT_TRUE(start->isCheckable());
    EXPECT_FALSE(start->isChecked());
    start->trigger();
    EXPECT_TRUE(station->running());
    EXPECT_TRUE(start->isChecked());
    // The default of -1 tells a setting that was never written from a stored 0.
    EXPECT_EQ(settings.readInt("Start_ON", -1), 1);
    start->trigger();
    EXPECT_FALSE(station->running());
    EXPECT_FALSE(start->isChecked());
    EXPECT_EQ(settings.readInt("Start_ON", -1), 0);
}

TEST_F(MainFrameTest, StoredStartOnStartsAcquisitionAndCloseKeepsIt)
{
    // Has to precede frame(), because startUp() reads the setting to decide whether to start.
    settings.writeInt("Start_ON", 1);
    EXPECT_TRUE(frame().startAction()->isChecked());
    EXPECT_TRUE(station->running());
    answerCloseQuestion(QStringLiteral("stopAndClose"));
    EXPECT_TRUE(frame().close());
    EXPECT_FALSE(station->running());
    // A wait of zero leaves no time for a thread to finish now, so the threads must have ended by
    // the time close() returned.
    EXPECT_TRUE(station->waitForThreads(std::chrono::milliseconds(0)));
    // A confirmed close stops acquisition but leaves the 1 in place, whereas a stop through the
    // start item stores 0.
    EXPECT_EQ(settings.readInt("Start_ON", -1), 1);
}

TEST_F(MainFrameTest, MenuAndToolbarCarryTheirCommands)
{
    CMainFrame& f = frame();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("ЛАРГ-Орвелло"));
    EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
    QStringList menus;
    // Flattens the menu bar into one list: a menu's title stands bare and its items follow with
    // two spaces in front. The order of menus and items is thus checked together with their texts.
    for (QAction* m : f.menuBar()->actions()) {
        menus << m->text();
        for (QAction* item : m->menu()->actions())
            menus << "  " + item->text();
    }
    EXPECT_EQ(menus, (QStringList{"&Вид", "  &Панель инструментов", "Опции", "  Параметры СОМ порта",
                         "  Параметры трендов и графиков технологичексих параметров", "  Пуск", "О программе",
                         "  Ларг-Орвелло"}));
    QToolBar* bar = f.pageToolBar();
    EXPECT_EQ(f.toolBarArea(bar), Qt::LeftToolBarArea);
    EXPECT_EQ(bar->allowedAreas(), Qt::AllToolBarAreas);
    EXPECT_TRUE(bar->isMovable());
    EXPECT_EQ(bar->iconSize(), QSize(40, 40));
    // Eight buttons carry the commands 601 to 608, the last being the journal, and the ninth is
    // ACK.
    ASSERT_EQ(bar->actions().size(), 9);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bar->actions()[i]->data().toInt(), 601 + i);
        EXPECT_FALSE(bar->actions()[i]->icon().pixmap(40, 40).isNull()) << 601 + i;
    }
    EXPECT_EQ(bar->actions()[8], f.ackAction());
    EXPECT_EQ(f.ackAction()->text(), QStringLiteral("ACK"));
}

TEST_F(MainFrameTest, ButtonOfTheCurrentKindIsPressed)
{
    CMainFrame& f = frame();
    // The screen in display.dat belongs to this kind, which gives one tab and a current page.
    f.pageAction(605)->trigger();
    EXPECT_TRUE(f.pageAction(605)->isChecked());
    EXPECT_EQ(f.view()->tabBar()->count(), 1);
    EXPECT_NE(f.view()->currentPage(), nullptr);
    f.pageAction(603)->trigger(); // no screen of kind 2
    EXPECT_TRUE(f.pageAction(603)->isChecked());
    EXPECT_FALSE(f.pageAction(605)->isChecked());
    EXPECT_EQ(f.view()->tabBar()->count(), 0);
    f.pageAction(603)->trigger(); // pressing it again keeps it pressed
    EXPECT_TRUE(f.pageAction(603)->isChecked());
}

TEST_F(MainFrameTest, JournalButtonShowsTheJournalMaximisedWithoutTouchingTheFlag)
{
    CMainFrame& f = frame();
    EXPECT_FALSE(f.journalWindow()->isVisible());
    f.journalAction()->trigger();
    EXPECT_TRUE(f.journalWindow()->isVisible());
    EXPECT_TRUE(f.journalWindow()->isMaximized());
    EXPECT_EQ(f.journalWindow()->maximisedFlag(), 0);
}

TEST_F(MainFrameTest, JournalStripHidesNoPartOfThePage)
{
    CMainFrame& f = frame();
    // The window starts maximised; without leaving that state the size set next would not be the
    // one in effect.
    f.setWindowState(Qt::WindowNoState);
    f.resize(1000, 700);
    f.show();
    f.showKind(605);
    f.journalWindow()->showForAlarm();
    // Lets pending layout and move events run before positions are read.
    QApplication::processEvents();
    QWidget* page = f.view()->currentPage();
    ASSERT_NE(page, nullptr);
    // Page and strip are compared in screen coordinates, because the journal is a window of its
    // own and its geometry() is already given in them.
    const QRect pageRect(page->mapToGlobal(QPoint(0, 0)), page->size());
    const QRect strip = f.journalWindow()->geometry();
    EXPECT_FALSE(pageRect.intersects(strip)) << pageRect.bottom() << " " << strip.top();
    // Guards against avoiding the overlap by squeezing the page: it must keep more than 500 of the
    // window's 700 pixels.
    EXPECT_GT(pageRect.height(), 500);
    EXPECT_EQ(strip.left(), f.view()->mapToGlobal(QPoint(0, 0)).x());
    EXPECT_EQ(strip.width(), f.view()->width());
}

TEST_F(MainFrameTest, AlarmCountsOnTheJournalButtonAndInTheStatusBarAndAckInTheWindow)
{
    CMainFrame& f = frame();
    int bells = 0;
    // Counts the sounds instead of ringing the system bell. The lambda refers to a local, so the
    // window must not refresh its alarms after this test's body ends.
    f.setAlarmBell([&] { ++bells; });
    auto* journalButton = qobject_cast<QToolButton*>(f.pageToolBar()->widgetForAction(f.journalAction()));
    ASSERT_NE(journalButton, nullptr);
    f.refreshAlarms();
    EXPECT_EQ(f.alarmLabel()->text(), QStringLiteral("Аварий нет"));
    EXPECT_FALSE(f.ackAction()->isEnabled());
    EXPECT_EQ(journalButton->toolButtonStyle(), Qt::ToolButtonIconOnly);

    core::AlarmBoard& board = station->alarms();
    // Channel 0 stays active and unacknowledged. Channel 1 is raised and cleared, so it is no
    // longer active but still awaits acknowledgement. That makes 1 active and 2 unacknowledged,
    // shown on the button as "1 / 2".
    board.raise(0, core::kUpperLimit);
    board.raise(1, core::kLowerLimit);
    board.clear(1); // gone, not acknowledged
    f.refreshAlarms();
    EXPECT_EQ(f.alarmLabel()->text(), QStringLiteral("Аварии: активных 1, неквитированных 2"));
    EXPECT_EQ(journalButton->text(), QStringLiteral("1 / 2"));
    EXPECT_EQ(journalButton->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_TRUE(journalButton->property("alarm").toBool());
    EXPECT_NE(f.alarmLabel()->palette().color(QPalette::Window), f.statusBar()->palette().color(QPalette::Window));
    EXPECT_EQ(bells, 1); // one sound for what came since the last look
    // The board has not changed since the last look, so this call must not sound again.
    f.refreshAlarms();
    EXPECT_EQ(bells, 1);

    ASSERT_TRUE(f.ackAction()->isEnabled());
    f.ackAction()->trigger();
    EXPECT_EQ(board.summary().unacknowledged, 0); // in the station, not in the window
    EXPECT_EQ(f.alarmLabel()->text(), QStringLiteral("Аварии: активных 1, неквитированных 0"));
    // The mark follows the unacknowledged alarms, not the active ones: channel 0 is still active
    // here, yet the button is no longer marked.
    EXPECT_FALSE(journalButton->property("alarm").toBool());
    EXPECT_FALSE(f.ackAction()->isEnabled());

    settings.writeInt("AlarmSound", 0);
    // Channels 0 and 2 are now active and only channel 2 is unacknowledged, hence "2 / 1". The
    // counts are shown even though the sound is switched off.
    board.raise(2, core::kUpperLimit);
    f.refreshAlarms();
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(journalButton->text(), QStringLiteral("2 / 1"));
    settings.writeInt("AlarmSound", 1);
    // Channel 0 goes and comes back at its other limit, so the number of active alarms is 2 before
    // and after. The bell must follow new raises rather than that number. The count of 2 also
    // shows that the raise silenced earlier is not sounded late.
    board.clear(0);
    board.raise(0, core::kLowerLimit);
    f.refreshAlarms();
    EXPECT_EQ(bells, 2);
}

TEST_F(MainFrameTest, AnUnopenablePortHoldsNoPartOfAnUnattendedStart)
{
    write("chanel.bas", "P101\\Davlenie/kPa(0.000,100.000)25.000;75.000[21.000|79.000]R>0<1#1$4096:1~a~~1~1~WORD\r\r\n");
    // A path inside the empty part of the temporary directory, so opening the port fails on any
    // machine.
    settings.writeString("ComPort", (dir.path() + QStringLiteral("/no-such-tty")).toStdString());
    settings.writeInt("BaudRate", 9600);
    settings.writeInt("Start_ON", 1);
    // Real message boxes in place of the recording notices, since the point is that an open box
    // does not hold up the work. The boxes and the archive component are declared before the
    // station and the window, which use them and must be destroyed first.
    MessageBoxNotices boxes(QStringLiteral("ЛАРГ-Орвелло"));
    archive::ArchiveComponent archiveComponent;
    core::Station s(settings, clock, boxes);
    s.addComponent(archiveComponent);
    CMainFrame f(s, logbook, factory, &boxes, &archiveComponent.status());
    const auto started = std::chrono::steady_clock::now();
    f.startUp(dir.path().toStdString());

    // Nobody presses OK: the values, the trend and the day file go on all the same.
    auto acquiring = [&] {
        // All three must hold at the same moment: the port message is still open, the channel has
        // a value, and at least two archive slots have been written.
        const core::ChannelRecord& r = s.table().at(0);
        return boxes.openBoxes() == 1 && r.currentValue() != core::kNoValue
            && archiveComponent.status().slotsWritten.load() >= 2;
    };
    const auto deadline = started + std::chrono::seconds(10);
    // Events are processed by hand because no event loop runs here; the boxes and the window's
    // timers depend on it.
    while (!acquiring() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked again after the loop, so running into the ten-second deadline counts as a failure.
    EXPECT_TRUE(acquiring());
    std::printf("acquiring %lld ms after Start with the port message up\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started).count()));
    // Stop and Start again while the box is up: still one box.
    f.toggleStart();
    f.toggleStart();
    // Gives a second port message 1.5 seconds to appear; counting at once could miss one still on
    // its way.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < settle) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(boxes.openBoxes(), 1);
    // Acquisition runs again after the two toggles, so an ordinary close() would ask and wait for
    // an answer.
    f.closeWithoutAsking();
}

TEST_F(MainFrameTest, ClosingWhileAcquiringAsksAndAConfirmedCloseJournalsTheStop)
{
    settings.writeInt("Start_ON", 1);
    CMainFrame& f = frame();
    f.show();
    ASSERT_TRUE(station->running());

    answerCloseQuestion(QStringLiteral("cancel"));
    // A refused close returns false and must leave everything as it was: window, acquisition and
    // journal.
    EXPECT_FALSE(f.close());
    EXPECT_EQ(asked, (QStringList{"Идёт сбор данных. Остановить сбор данных и закрыть программу?",
                         "Остановить и закрыть", "Отмена"}));
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(station->running());
    EXPECT_EQ(stopLines(), 0);

    asked.clear();
    answerCloseQuestion(QStringLiteral("stopAndClose"));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(asked.size(), 3);
    EXPECT_FALSE(station->running());
    EXPECT_EQ(stopLines(), 1);
    EXPECT_EQ(settings.readInt("Start_ON", -1), 1); // the next start acquires again
}

TEST_F(MainFrameTest, AStopSignalClosesWithoutWaitingForAnAnswer)
{
    settings.writeInt("Start_ON", 1);
    CMainFrame& f = frame();
    f.show();
    // The signal comes while the question of the user's close is up.
    answerCloseQuestion({}, [&f] { f.closeWithoutAsking(); });
    // The signal's close runs nested inside this one, while its question is still up. Both unwind
    // here, and together they may journal just one stop.
    f.close();
    // Three entries prove that the question really was up when the signal came.
    EXPECT_EQ(asked.size(), 3);
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(station->running());
    EXPECT_EQ(stopLines(), 1);
}

TEST_F(MainFrameTest, AStopSignalAsksNothingAndClosingWhileStoppedAsksNothing)
{
    // With 1 the window closes on a signal while acquiring; with 0 it closes in the ordinary way
    // while stopped. Neither may ask.
    for (const int startOn : {1, 0}) {
        settings.writeInt("Start_ON", startOn);
        core::Station s(settings, clock, notices);
        CMainFrame f(s, logbook, factory);
        f.startUp(dir.path().toStdString());
        f.show();
        // The logbook belongs to the fixture and keeps the lines of the first round, so each round
        // counts from its own start.
        const int before = stopLines();
        // Any box that showed would hold close() until this timer ends it.
        bool boxShown = false;
        QTimer guard;
        // Rejecting an unexpected box turns what would be a hang into a failed expectation.
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (QMessageBox* box = f.closeQuestion()) {
                boxShown = true;
                box->reject();
            }
        });
        guard.start(10);
        if (startOn)
            f.closeWithoutAsking();
        else
            EXPECT_TRUE(f.close());
        EXPECT_FALSE(boxShown) << startOn;
        EXPECT_FALSE(f.isVisible()) << startOn;
        EXPECT_FALSE(s.running());
        // startOn doubles as the expected number of new stop lines: 1 when acquisition was
        // running, 0 when it was not.
        EXPECT_EQ(stopLines() - before, startOn) << startOn;
    }
}

TEST_F(MainFrameTest, StopFromTheMenuJournalsTheStopAndStartDoesNot)
{
    CMainFrame& f = frame();
    f.startAction()->trigger();
    EXPECT_EQ(stopLines(), 0);
    f.startAction()->trigger();
    ASSERT_EQ(stopLines(), 1);
    std::string line;
    for (const std::string& l : logbook.lines())
        if (journal::journalLineKind(l) == journal::LineKind::Stop)
            line = l;
    const platform::LocalDateTime now = clock.now();
    char date[16];
    // Two digits each for day and month and four for the year, with the separators, make 13
    // characters, which fits the buffer with its terminator.
    std::snprintf(date, sizeof date, "%02d.%02d.%d - ", now.day, now.month, now.year);
    EXPECT_TRUE(line.starts_with(date)) << line;
    EXPECT_TRUE(line.ends_with("; опрос остановлен оператором")) << line;
}

// One rule for every view: nothing is in alarm while nothing is measured.
TEST_F(MainFrameTest, AfterStopTheToolbarTheStatusBarAndThePanelAgree)
{
    write("chanel.bas", "P101\\Davlenie/kPa(0.000,100.000)25.000;75.000[21.000|79.000]R>0<1#1$4096:1~a~~1~1~WORD\r\r\n");
    settings.writeInt("Start_ON", 1);
    // Must come before frame(): the cast to CPanelPage below needs the registered page, and the
    // window builds its pages from this factory.
    registerPages(factory);
    CMainFrame& f = frame();
    f.showKind(605);
    auto* panel = qobject_cast<indicators::CPanelPage*>(f.view()->currentPage());
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->channelOf(0), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for a first measured value, as alarms count only while something is measured. It
    // sleeps without processing events, so the value has to arrive independently of the window's
    // event loop.
    while (station->table().at(0).currentValue() == core::kNoValue && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto* journalButton = qobject_cast<QToolButton*>(f.pageToolBar()->widgetForAction(f.journalAction()));
    ASSERT_NE(journalButton, nullptr);
    // Refreshes the panel and the window before reading, so the four texts describe the same state
    // of the station and none waits for a timer.
    auto views = [&] {
        panel->refresh();
        f.refreshAlarms();
        return QStringList{f.alarmLabel()->text(), journalButton->text(),
            journalButton->property("alarm").toBool() ? "red" : "plain",
            panel->lamps().state(0, indicators::Lamp::Upper) == indicators::LampState::Quiet ? "dark" : "lamp"};
    };

    station->alarms().raise(0, core::kUpperLimit);
    EXPECT_EQ(views(), (QStringList{"Аварии: активных 1, неквитированных 1", "1 / 1", "red", "lamp"}));
    // Nothing is acknowledged or cleared by hand; the stop alone must take the alarm out of all
    // four views.
    f.toggleStart();
    EXPECT_EQ(views(), (QStringList{"Аварий нет", "Журнал", "plain", "dark"}));
}

TEST_F(MainFrameTest, ToolbarButtonsNameTheirPageKinds)
{
    CMainFrame& f = frame();
    // The kind is the command less 601, so 601 to 607 stand for kinds 0 to 6.
    for (int command = 601; command <= 607; ++command)
        EXPECT_EQ(f.pageAction(command)->toolTip(), pageKindName(command - 601)) << command;
    EXPECT_EQ(f.pageAction(601)->toolTip(), QStringLiteral("Тренды"));
    // The pointer resting on a button shows its tip.
    f.show();
    QWidget* button = f.pageToolBar()->widgetForAction(f.pageAction(602));
    // Sends the tooltip event directly rather than moving the pointer and waiting for the hover
    // delay.
    QHelpEvent rest(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(button, &rest);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Дискретные тренды"));
    // The tip is shared by the whole application and would otherwise stay up after this test.
    QToolTip::hideText();
    EXPECT_EQ(f.journalAction()->toolTip(), QStringLiteral("Журнал"));
    EXPECT_EQ(f.ackAction()->toolTip(), QStringLiteral("Квитировать аварийные сигналы"));
}

TEST_F(MainFrameTest, ALongStatusIsCutShortWithItsWholeTextInTheTip)
{
    archive::ArchiveStatus archive;
    // The 160 leading characters make the status wider than the window and push the readable part
    // to the end, where it is cut.
    archive.error(std::string(160, 'x') + ": файл дня не записан, диск переполнен, запись будет повторена через 10 с");
    core::Station s(settings, clock, notices);
    CMainFrame f(s, logbook, factory, nullptr, &archive);
    f.startUp(dir.path().toStdString());
    f.setWindowState(Qt::WindowNoState);
    f.resize(1280, 800);
    f.show();
    f.refreshStatus();
    QApplication::processEvents();
    const ElidedLabel* status = f.statusLabel();
    // The long text must not widen the window or raise its smallest allowed width; the label has
    // to give way instead.
    EXPECT_LE(f.width(), 1280);
    EXPECT_LE(f.minimumSizeHint().width(), 1280);
    // Establishes that the whole text does not fit, so the ellipsis checked next is really needed.
    EXPECT_GT(status->fontMetrics().horizontalAdvance(status->fullText()), status->width());
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("…"))) << status->text().toStdString();
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width());
    EXPECT_TRUE(status->fullText().contains(QString::fromStdString(archive.lastError())));
    // Looks for each part separately, so the tip is free to join them differently from the status
    // line.
    for (const QString& part : status->fullText().split(QStringLiteral("   |   ")))
        EXPECT_TRUE(status->toolTip().contains(part)) << part.toStdString();
    // With room enough the whole text returns, which shows that the cut is made anew from the full
    // text when the width changes.
    f.resize(3000, 800);
    QApplication::processEvents();
    EXPECT_EQ(status->text(), status->fullText());
}

TEST_F(MainFrameTest, AStartWithNothingChangedLeavesTheSettingsFileAsItWas)
{
    const QString ini = dir.filePath(QStringLiteral("orvello.ini"));
    const QByteArray original = "[Settings]\nStart_ON=1\nT_period=1\nAlarmSound=0\nComPort=/dev/ttyUSB0\n";
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
    }
    // Read back after the file was closed, so it is the time on disk. A rewrite with identical
    // bytes would show up only in this time.
    const QDateTime written = QFileInfo(ini).lastModified();
    {
        // Declared first in its block, so it is destroyed after the window and the station. The
        // block ends before the file is read again, because settings still held in memory may be
        // written out at destruction.
        platform::QtSettings own(ini);
        core::Station s(own, clock, notices);
        CMainFrame f(s, logbook, factory);
        f.startUp(dir.path().toStdString());
        EXPECT_TRUE(s.running());
        f.refreshStatus();
        // Acquisition is running, so this avoids the question, and it must not store a changed
        // Start_ON either.
        f.closeWithoutAsking();
    }
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), original);
    EXPECT_EQ(QFileInfo(ini).lastModified(), written);
}

} // namespace
} // namespace shell
