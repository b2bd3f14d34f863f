/*
 * Builds the station's main window and keeps it in step with the acquisition behind it. A timer on
 * the GUI thread polls the station, the alarm board, the archive counters and the logbook, and
 * redraws the status line, the alarm summary and the journal and ACK buttons from what it finds.
 * Toolbar and menu commands go the other way, into the station or the page view; starting,
 * stopping and acknowledging refresh the display at once. The window is constructed first, then
 * startUp() loads the working directory and takes over the running state. Closing asks if data is
 * being acquired, journals the stop, and only then shuts the station down and waits for it.
 */
#include "shell/main_frame.h"

#include "archive/archive_status.h"
#include "core/station.h"
#include "formats/day_file.h"
#include "journal_window/journal_window.h"
#include "journal/alarm_thread.h"
#include "journal/logbook.h"
#include "shell/elided_label.h"
#include "shell/orvello_view.h"
#include "shell/message_box_notices.h"
#include "shell/serial_port_dialog.h"
#include "shell/status_line.h"
#include "trends/trend_settings_dialog.h"

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#ifndef STATION_VERSION
// Used when the build defines no version. It has to be a string literal, because showAbout() puts
// it through QStringLiteral.
#define STATION_VERSION "0"
#endif

namespace shell {

namespace {

// Alarms are noticed on the same tick, so the bell may sound up to about a second after an alarm
// is raised.
constexpr int kStatusRefreshMs = 1000;

// The pictures of the toolbar, in the order of the commands 601 … 608.
const char* const kToolIcons[] = {"trend", "discrete_trend", "vertical_bars", "horizontal_bars", "panel",
    "archive", "discrete_archive", "journal"};

// The name is the file's stem in the Qt resources: "trend" gives ":/orvello/icons/trend.svg".
QIcon toolIcon(const char* name)
{
    return QIcon(QStringLiteral(":/orvello/icons/%1.svg").arg(QLatin1String(name)));
}

} // namespace

// Notices and archive may be null, and their uses are guarded. The station and the logbook are
// used until the window has closed, so they must outlive it.
CMainFrame::CMainFrame(core::Station& station, journal::CLogbook& logbook, const PageFactory& factory,
    MessageBoxNotices* notices, const archive::ArchiveStatus* archive, QWidget* parent)
    : QMainWindow(parent)
    , m_station(station)
    , m_notices(notices)
    , m_archive(archive)
    , m_logbook(logbook)
{
    setWindowTitle(QStringLiteral("ЛАРГ-Орвелло"));
    setWindowIcon(QIcon(QStringLiteral(":/orvello/icons/orvello.svg")));

    // The callbacks ask the station at each call, so pages see its present state and not the one
    // at construction. Relaxed order is enough for portOpen, which is read here as a lone flag.
    PageContext base{station.table(), station.settings(), station.clock(), station.tPeriod(), 0, 0, {}, {},
        [this](int channel, double value) { return m_station.setSetpoint(channel, value); },
        [this] { return m_station.running(); },
        [this] { return m_station.modbusCounters().portOpen.load(std::memory_order_relaxed); }, &station.alarms()};
    m_view = new COrvelloView(station.screens(), factory, std::move(base), this);
    setCentralWidget(m_view);
    connect(m_view, &COrvelloView::kindShown, this, &CMainFrame::markCurrentKind);

    // The toolbar comes first, because the menu takes its show-and-hide action from it.
    buildToolBar();
    buildMenu();

    m_statusText = new ElidedLabel;
    m_statusText->setObjectName(QStringLiteral("statusText"));
    // The stretch factor gives this label the width left over by the alarm summary, which sits at
    // the right as a permanent widget.
    statusBar()->addWidget(m_statusText, 1);
    m_alarmText = new QLabel;
    m_alarmText->setObjectName(QStringLiteral("alarmSummary"));
    m_alarmText->setContentsMargins(6, 0, 6, 0);
    statusBar()->addPermanentWidget(m_alarmText);
    m_bell = [] { QApplication::beep(); };
    // Alarms already raised count as heard: with 3 on the board now, the bell waits for the
    // fourth.
    m_alarmsRaised = station.alarms().summary().raised;
    m_statusTimer = new QTimer(this);
    connect(m_statusTimer, &QTimer::timeout, this, &CMainFrame::refreshStatus);
    m_statusTimer->start(kStatusRefreshMs);

    // Made once, hidden; the first alarm or the show-journal command shows it.
    m_journal = new journal::JournalWindow(logbook, this);
    // Keeps the foot of the pages clear of the journal strip.
    m_view->setBottomReserve(m_journal->stripHeight());
    if (m_notices)
        m_notices->setWindow(this);

    // As large as the screen, also where no window manager maximises it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(Qt::WindowMaximized);
    // Fills the status line now; the timer would leave it blank for the first second.
    refreshStatus();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::buildToolBar()
{
    m_toolBar = new QToolBar(QStringLiteral("Страницы"), this);
    m_toolBar->setObjectName(QStringLiteral("pages"));
    m_toolBar->setIconSize(QSize(40, 40));
    m_toolBar->setMovable(true);
    m_toolBar->setFloatable(true);
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The button of the page kind on show stands out as pressed.
    m_toolBar->setStyleSheet(QStringLiteral(
        "QToolButton { padding: 2px; border: 1px solid transparent; border-radius: 3px; }"
        "QToolButton:hover { border-color: #8aa4bf; background: #e4ecf4; }"
        "QToolButton:checked { border: 1px solid #3c6e9e; background: #b9d1ea; }"
        "QToolButton:pressed { background: #9fbfdf; }"
        // While an alarm waits for ACK: white on dark red (contrast above 6:1).
        "QToolButton[alarm=\"true\"] { background: #b71c1c; color: white; border-color: #7f0000; }"));
    for (int kind = 0; kind < kPageKinds; ++kind) {
        const int command = kFirstPageCommand + kind;
        QAction* a = m_toolBar->addAction(toolIcon(kToolIcons[kind]), pageKindName(kind));
        a->setCheckable(true);
        // markCurrentKind() reads the command back from here to find the button to press.
        a->setData(command);
        a->setToolTip(pageKindName(kind));
        // triggered comes from the user's click and not from setChecked(), so marking the current
        // kind does not call showKind() again.
        connect(a, &QAction::triggered, this, [this, command] { showKind(command); });
        m_pageActions[static_cast<std::size_t>(kind)] = a;
    }
    // The journal's picture follows those of the page kinds, so it is found at index kPageKinds. A
    // new page kind needs its picture inserted before it.
    m_journalAction = m_toolBar->addAction(toolIcon(kToolIcons[kPageKinds]), QStringLiteral("Журнал"));
    m_journalAction->setData(kJournalCommand);
    m_journalAction->setToolTip(QStringLiteral("Журнал"));
    connect(m_journalAction, &QAction::triggered, this, &CMainFrame::showJournal);
    m_ackAction = m_toolBar->addAction(QStringLiteral("ACK"));
    m_ackAction->setObjectName(QStringLiteral("ack"));
    m_ackAction->setToolTip(QStringLiteral("Квитировать аварийные сигналы"));
    connect(m_ackAction, &QAction::triggered, this, &CMainFrame::acknowledgeAlarms);
    addToolBar(Qt::LeftToolBarArea, m_toolBar);
}

void CMainFrame::buildMenu()
{
    QMenu* view = menuBar()->addMenu(QStringLiteral("&Вид"));
    // The toolbar owns this action and keeps its check mark equal to its own visibility, so no
    // slot is needed here.
    QAction* toolBar = m_toolBar->toggleViewAction();
    toolBar->setText(QStringLiteral("&Панель инструментов"));
    view->addAction(toolBar);

    QMenu* options = menuBar()->addMenu(QStringLiteral("Опции"));
    options->addAction(QStringLiteral("Параметры СОМ порта"), this, &CMainFrame::openSerialPortDialog);
    options->addAction(QStringLiteral("Параметры трендов и графиков технологичексих параметров"), this,
        &CMainFrame::openTrendSettingsDialog);
    m_start = options->addAction(QStringLiteral("Пуск"));
    m_start->setCheckable(true);
    connect(m_start, &QAction::triggered, this, &CMainFrame::toggleStart);

    QMenu* about = menuBar()->addMenu(QStringLiteral("О программе"));
    about->addAction(QStringLiteral("Ларг-Орвелло"), this, &CMainFrame::showAbout);
}

// A command outside the page kinds gives null and not an index beyond the array, so callers must
// check the result.
QAction* CMainFrame::pageAction(int command) const
{
    const int kind = command - kFirstPageCommand;
    return kind >= 0 && kind < kPageKinds ? m_pageActions[static_cast<std::size_t>(kind)] : nullptr;
}

// The trend period and the running state are read again after loading, because the constructor saw
// the station before its files were read.
void CMainFrame::startUp(const std::filesystem::path& dir)
{
    const std::vector<std::string> problems = m_station.startUp(dir);
    m_view->setTrendPeriod(m_station.tPeriod());
    m_start->setChecked(m_station.running());
    refreshStatus();
    if (problems.empty())
        return;
    QString text = QStringLiteral("При загрузке файлов рабочего каталога:");
    for (const std::string& p : problems)
        text += QStringLiteral("\n") + QString::fromStdString(p);
    // Not modal: a station restarted unattended goes on acquiring.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    // show() returns at once and no member keeps the box, so it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void CMainFrame::showKind(int command) { m_view->showKind(command); }

void CMainFrame::markCurrentKind(int command)
{
    // The actions are in no exclusive group, so each one is set: the match is pressed and the
    // others are released.
    for (QAction* a : m_pageActions)
        a->setChecked(a->data().toInt() == command);
}

void CMainFrame::showJournal() { m_journal->showJournal(); }

void CMainFrame::toggleStart()
{
    // Read before the toggle, since afterwards running() gives the new state and a stop could not
    // be told from a start that failed.
    const bool stopping = m_station.running();
    m_station.toggleStart();
    if (stopping)
        journalOperatorStop();
    // Qt has already flipped the check mark on the click; this puts back the true state if the
    // station did not follow.
    m_start->setChecked(m_station.running());
    refreshStatus();
}

void CMainFrame::openSerialPortDialog()
{
    SerialPortDialog dialog(m_station.settings(), {}, this);
    dialog.exec();
}

void CMainFrame::openTrendSettingsDialog()
{
    trends::CTrendSettingsDialog dialog(m_station.settings(), this);
    dialog.exec();
}

void CMainFrame::showAbout()
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("О программе"),
        QStringLiteral("<p><b>Ларг-Орвелло</b></p><p>Станция сбора и архивирования данных технологического "
                       "процесса</p><p>Версия %1</p><p>Лицензия: GNU GPL версии 3 или более поздней "
                       "(GPL-3.0-or-later)</p>")
            .arg(QStringLiteral(STATION_VERSION)),
        QMessageBox::Ok, this);
    box.setIconPixmap(windowIcon().pixmap(64, 64));
    box.exec();
}

void CMainFrame::acknowledgeAlarms()
{
    m_station.alarms().acknowledge();
    // Updates the button and the summary now and not at the next tick.
    refreshAlarms();
}

void CMainFrame::refreshAlarms()
{
    const core::AlarmBoard& board = m_station.alarms();
    // Read before the summary on purpose. A change that falls between the two calls leaves the
    // stored count behind, so the next tick refreshes again; in the other order that change could
    // stay unseen.
    const std::uint64_t changes = board.changes();
    if (changes == m_alarmChanges)
        return;
    m_alarmChanges = changes;
    const core::AlarmSummary a = board.summary();
    // Rings once for each refresh, however many alarms came: going from 3 to 5 gives one beep.
    // Acknowledging does not raise the count and stays silent. The sound is on unless AlarmSound
    // is set to 0.
    if (a.raised > m_alarmsRaised && m_bell && m_station.settings().readInt("AlarmSound", 1) != 0)
        m_bell();
    m_alarmsRaised = a.raised;

    const bool waiting = a.unacknowledged > 0;
    m_alarmText->setText(QString::fromStdString(alarmSummaryText(a)));
    m_alarmText->setStyleSheet(waiting ? QStringLiteral("QLabel { background: #b71c1c; color: white; }") : QString());
    m_ackAction->setEnabled(waiting);
    const QString counts = QString::fromStdString(alarmCountsText(a));
    m_journalAction->setText(counts.isEmpty() ? QStringLiteral("Журнал") : counts);
    // The text and colour belong to the button the toolbar made for the action, so it is looked up
    // here; the cast gives null if that widget is not a QToolButton.
    if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(m_journalAction))) {
        button->setToolButtonStyle(counts.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
        button->setProperty("alarm", waiting);
        // The style sheet reads the property only when the style is applied again.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void CMainFrame::refreshStatus()
{
    refreshAlarms();
    const core::StationStatus s = m_station.status();
    ArchiveFacts a;
    // Today's file name stands in until the archive reports a slot; while stopped, no day file is
    // named.
    if (s.running) {
        const platform::LocalDateTime now = m_station.clock().now();
        a.dayFile = formats::dayFileName(now.day, now.month);
    }
    if (m_archive) {
        a.slotsWritten = m_archive->slotsWritten.load();
        const archive::LastSlot last = m_archive->lastSlot();
        // A negative slot means that none has been written yet, so the time of the last write
        // stays empty.
        if (last.slot >= 0) {
            char time[16];
            // Second 45296 of the day gives 12, 754 % 60 = 34 and 56, shown as 12:34:56.
            std::snprintf(time, sizeof time, "%02d:%02d:%02d", last.secondOfDay / 3600, last.secondOfDay / 60 % 60,
                last.secondOfDay % 60);
            a.lastWriteTime = time;
            // The file last written to wins over the name made from the clock; just after midnight
            // the two can differ until the new day's first slot.
            if (s.running)
                a.dayFile = last.file;
        }
        a.slotsSkipped = m_archive->slotsSkipped.load();
        a.writeFailures = m_archive->writeFailures.load();
        a.createFailures = m_archive->createFailures.load();
        a.reloadFailures = m_archive->reloadFailures.load();
        a.lastError = m_archive->lastError();
        const std::vector<archive::SetAsideRecord> setAside = m_archive->setAsideFiles();
        a.setAsideCount = setAside.size();
        // Only the newest file set aside is named; the count stands for the others.
        if (!setAside.empty())
            a.lastSetAside = setAside.back().from + " → " + setAside.back().to;
    }
    a.journalFileErrors = m_logbook.counters().fileErrors;
    QStringList parts;
    for (const std::string& p : statusLineParts(s, a))
        parts << QString::fromStdString(p);
    const QString text = parts.join(QStringLiteral("   |   "));
    // Text that has not changed is left alone, so the label and its tip are not reset every
    // second.
    if (m_statusText->fullText() != text) {
        m_statusText->setFullText(text);
        // A narrow window cuts the bar short; the tip shows every field.
        m_statusText->setToolTip(parts.join(QLatin1Char('\n')));
    }
}

void CMainFrame::keepJournalStripInPlace()
{
    // Resize and move events may come before the journal window exists or while it is hidden. A
    // journal shown over the whole screen keeps its own geometry.
    if (m_journal && m_journal->isVisible() && !m_journal->wholeScreen())
        m_journal->setGeometry(m_journal->stripGeometry());
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    keepJournalStripInPlace();
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    keepJournalStripInPlace();
}

void CMainFrame::journalOperatorStop()
{
    // The journal may not have started yet in a run that wrote no slot.
    m_logbook.Start();
    m_logbook.entry(journal::entryStamp(m_station.clock().now()), journal::kOperatorStopMessage);
}

// Returns true if the operator chose to stop, or if closeWithoutAsking() dismissed the box
// meanwhile. Cancel, Escape and closing the box all return false.
bool CMainFrame::confirmStopToClose()
{
    QMessageBox box(QMessageBox::Question, windowTitle(),
        QStringLiteral("Идёт сбор данных. Остановить сбор данных и закрыть программу?"), QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("closeQuestion"));
    QPushButton* stop = box.addButton(QStringLiteral("Остановить и закрыть"), QMessageBox::AcceptRole);
    stop->setObjectName(QStringLiteral("stopAndClose"));
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // A stray Enter must not end the recording.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    // Set only while exec() runs its own event loop. It lets closeEvent() refuse a second close
    // and closeWithoutAsking() reach the box, and it must be cleared before the box leaves scope.
    m_closeQuestion = &box;
    box.exec();
    m_closeQuestion = nullptr;
    // The flag has to be looked at as well, because a box dismissed by reject() has no click on
    // the stop button to report.
    return m_closeWithoutAsking || box.clickedButton() == stop;
}

void CMainFrame::closeWithoutAsking()
{
    // Set before reject(), because confirmStopToClose() reads it as soon as exec() returns.
    // Without an open question, close() reaches closeEvent(), which then skips asking.
    m_closeWithoutAsking = true;
    if (m_closeQuestion)
        m_closeQuestion->reject(); // the close under way goes on without an answer
    else
        close();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_closeQuestion) { // asked already: the answer decides
        event->ignore();
        return;
    }
    // The question comes last, so it is put only for the first close of a station that is running
    // and was not told to close unasked.
    if (!m_closed && m_station.running() && !m_closeWithoutAsking && !confirmStopToClose()) {
        event->ignore();
        return;
    }
    if (!m_closed) {
        // Set before the work starts, so a further close event is just accepted and neither
        // journals the stop nor closes the station twice.
        m_closed = true;
        // Asked before the station is closed, while running() still tells whether this close ends
        // an acquisition.
        if (m_station.running())
            journalOperatorStop();
        // Stopped first, so that no later tick writes over the text set below.
        m_statusTimer->stop();
        m_statusText->setFullText(QStringLiteral("Остановка сбора данных…"));
        // Draws at once: closing the station blocks this thread, and an ordinary update would wait
        // for the event loop until the text was out of date.
        m_statusText->repaint();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // A worker waiting for a box would never let the join end.
        if (m_notices)
            m_notices->shutDown();
        // Stops every thread and waits for them; "Start_ON" stays as it is, so
        // a station closed while acquiring acquires again at its next start.
        m_station.close();
        QApplication::restoreOverrideCursor();
        // The journal has a window geometry of its own, so it is hidden explicitly along with the
        // main window.
        m_journal->hide();
    }
    event->accept();
}

} // namespace shell
