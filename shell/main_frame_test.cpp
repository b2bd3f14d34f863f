#include "shell/main_frame.h"

#include "archive/archive_component.h"
#include "archive/archive_status.h"
#include "core/recording_notices.h"
#include "core/station.h"
#include "journal_window/journal_window.h"
#include "journal/logbook.h"
#include "platform/clock.h"
#include "platform/qt_settings.h"
#include "shell/message_box_notices.h"
#include "shell/orvello_view.h"
#include "shell/window_program.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QToolButton>
#include <QFile>
#include <QMenuBar>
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
    MainFrameTest()
    {
        initShellResources();
        write("chanel.bas", "");
        write("display.dat", "#Display\r\n$1024\r\nC:1\r\nI:0;\r\nD:Panel\r\n");
    }

    void write(const char* name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    CMainFrame& frame()
    {
        if (!m_frame) {
            station = std::make_unique<core::Station>(settings, clock, notices);
            m_frame = std::make_unique<CMainFrame>(*station, logbook, factory);
            m_frame->startUp(dir.path().toStdString());
        }
        return *m_frame;
    }

    QTemporaryDir dir;
    platform::QtSettings settings{dir.filePath(QStringLiteral("settings.ini"))};
    platform::SystemClock clock;
    core::testing::RecordingNotices notices;
    journal::CLogbook logbook{[this] {
        journal::LogbookConfig c;
        c.filePath = dir.path().toStdString();
        return c;
    }()};
    PageFactory factory;
    std::unique_ptr<core::Station> station;
    std::unique_ptr<CMainFrame> m_frame;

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
    EXPECT_EQ(settings.readInt("Start_ON", -1), 1);
    start->trigger();
    EXPECT_FALSE(station->running());
    EXPECT_FALSE(start->isChecked());
    EXPECT_EQ(settings.readInt("Start_ON", -1), 0);
}

TEST_F(MainFrameTest, StoredStartOnStartsAcquisitionAndCloseKeepsIt)
{
    settings.writeInt("Start_ON", 1);
    EXPECT_TRUE(frame().startAction()->isChecked());
    EXPECT_TRUE(station->running());
    EXPECT_TRUE(frame().close());
    EXPECT_FALSE(station->running());
    EXPECT_TRUE(station->waitForThreads(std::chrono::milliseconds(0)));
    EXPECT_EQ(settings.readInt("Start_ON", -1), 1);
}

TEST_F(MainFrameTest, MenuAndToolbarCarryTheirCommands)
{
    CMainFrame& f = frame();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("ЛАРГ-Орвелло"));
    EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
    QStringList menus;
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
    f.setWindowState(Qt::WindowNoState);
    f.resize(1000, 700);
    f.show();
    f.showKind(605);
    f.journalWindow()->showForAlarm();
    QApplication::processEvents();
    QWidget* page = f.view()->currentPage();
    ASSERT_NE(page, nullptr);
    const QRect pageRect(page->mapToGlobal(QPoint(0, 0)), page->size());
    const QRect strip = f.journalWindow()->geometry();
    EXPECT_FALSE(pageRect.intersects(strip)) << pageRect.bottom() << " " << strip.top();
    EXPECT_GT(pageRect.height(), 500);
    EXPECT_EQ(strip.left(), f.view()->mapToGlobal(QPoint(0, 0)).x());
    EXPECT_EQ(strip.width(), f.view()->width());
}

TEST_F(MainFrameTest, AlarmCountsOnTheJournalButtonAndInTheStatusBarAndAckInTheWindow)
{
    CMainFrame& f = frame();
    int bells = 0;
    f.setAlarmBell([&] { ++bells; });
    auto* journalButton = qobject_cast<QToolButton*>(f.pageToolBar()->widgetForAction(f.journalAction()));
    ASSERT_NE(journalButton, nullptr);
    f.refreshAlarms();
    EXPECT_EQ(f.alarmLabel()->text(), QStringLiteral("Аварий нет"));
    EXPECT_FALSE(f.ackAction()->isEnabled());
    EXPECT_EQ(journalButton->toolButtonStyle(), Qt::ToolButtonIconOnly);

    core::AlarmBoard& board = station->alarms();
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
    f.refreshAlarms();
    EXPECT_EQ(bells, 1);

    ASSERT_TRUE(f.ackAction()->isEnabled());
    f.ackAction()->trigger();
    EXPECT_EQ(board.summary().unacknowledged, 0); // in the station, not in the window
    EXPECT_EQ(f.alarmLabel()->text(), QStringLiteral("Аварии: активных 1, неквитированных 0"));
    EXPECT_FALSE(journalButton->property("alarm").toBool());
    EXPECT_FALSE(f.ackAction()->isEnabled());

    settings.writeInt("AlarmSound", 0);
    board.raise(2, core::kUpperLimit);
    f.refreshAlarms();
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(journalButton->text(), QStringLiteral("2 / 1"));
    settings.writeInt("AlarmSound", 1);
    board.clear(0);
    board.raise(0, core::kLowerLimit);
    f.refreshAlarms();
    EXPECT_EQ(bells, 2);
}

TEST_F(MainFrameTest, AnUnopenablePortHoldsNoPartOfAnUnattendedStart)
{
    write("chanel.bas", "P101\\Davlenie/kPa(0.000,100.000)25.000;75.000[21.000|79.000]R>0<1#1$4096:1~a~~1~1~WORD\r\r\n");
    settings.writeString("ComPort", (dir.path() + QStringLiteral("/no-such-tty")).toStdString());
    settings.writeInt("BaudRate", 9600);
    settings.writeInt("Start_ON", 1);
    MessageBoxNotices boxes(QStringLiteral("ЛАРГ-Орвелло"));
    archive::ArchiveComponent archiveComponent;
    core::Station s(settings, clock, boxes);
    s.addComponent(archiveComponent);
    CMainFrame f(s, logbook, factory, &boxes, &archiveComponent.status());
    const auto started = std::chrono::steady_clock::now();
    f.startUp(dir.path().toStdString());

    // Nobody presses OK: the values, the trend and the day file go on all the same.
    auto acquiring = [&] {
        const core::ChannelRecord& r = s.table().at(0);
        return boxes.openBoxes() == 1 && r.currentValue() != core::kNoValue
            && archiveComponent.status().slotsWritten.load() >= 2;
    };
    const auto deadline = started + std::chrono::seconds(10);
    while (!acquiring() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(acquiring());
    std::printf("acquiring %lld ms after Start with the port message up\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started).count()));
    // Stop and Start again while the box is up: still one box.
    f.toggleStart();
    f.toggleStart();
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < settle) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(boxes.openBoxes(), 1);
    f.close();
}

} // namespace
} // namespace shell
