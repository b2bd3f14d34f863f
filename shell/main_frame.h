// Orvello's main window: the menu, the toolbar of page kinds and the journal,
// the view with its tab strip and page, the journal window and the status bar.
// It runs the station's start-up and closes it when the window closes: while
// acquisition runs, closing asks first, and a stop by the operator (Stop, or a
// confirmed close) is written to the journal.
#pragma once

#include "pages/page_factory.h"

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

class QAction;
class QLabel;
class QMessageBox;
class QTimer;
class QToolBar;

namespace archive {
class ArchiveStatus;
}
namespace core {
class Station;
}
namespace journal {
class CLogbook;
class JournalWindow;
} // namespace journal

namespace shell {

class COrvelloView;
class ElidedLabel;
class MessageBoxNotices;

inline constexpr int kJournalCommand = 608;

class CMainFrame final : public QMainWindow {
    Q_OBJECT
public:
    // Everything passed in outlives the window. notices (may be null) is the
    // station's notices, shut down when the window closes; archive (may be
    // null) feeds the status bar.
    CMainFrame(core::Station& station, journal::CLogbook& logbook, const PageFactory& factory,
        MessageBoxNotices* notices = nullptr, const archive::ArchiveStatus* archive = nullptr,
        QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Start-up: loads the channel base and the display screens from dir and
    // performs Start when "Start_ON" is set. Problems met while loading are
    // shown in a box that does not hold the start-up.
    void startUp(const std::filesystem::path& dir = ".");

    // The commands of the window.
    void showKind(int command);      // 601 … 607
    void showJournal();              // 608 and 32782
    void toggleStart();              // 32781 "Пуск"
    void openSerialPortDialog();     // 32778
    void openTrendSettingsDialog();  // 32779
    void showAbout();                // 57664
    // "ACK": acknowledges every alarm in the station, for every page.
    void acknowledgeAlarms();

    QAction* startAction() const { return m_start; }
    QAction* pageAction(int command) const;
    QAction* journalAction() const { return m_journalAction; }
    QAction* ackAction() const { return m_ackAction; }
    QLabel* alarmLabel() const { return m_alarmText; }
    ElidedLabel* statusLabel() const { return m_statusText; }
    QToolBar* pageToolBar() const { return m_toolBar; }
    COrvelloView* view() const { return m_view; }
    journal::JournalWindow* journalWindow() const { return m_journal; }

    // Brings the status bar up to date (also done once a second).
    void refreshStatus();
    // The alarm counts on the journal button and in the status bar, and the
    // sound of a new alarm; only when the station's alarm state changed.
    void refreshAlarms();
    // What sounds at a new alarm: the system bell unless replaced. The
    // setting "AlarmSound" 0 silences it.
    void setAlarmBell(std::function<void()> bell) { m_bell = std::move(bell); }

    // Closes without asking, also while the question of a close is up (a stop
    // signal, SIGTERM or SIGINT, must not wait for an answer); a stop of
    // acquisition is journalled as a confirmed close would.
    void closeWithoutAsking();
    // The question of a close while acquiring, while it is up.
    QMessageBox* closeQuestion() const { return m_closeQuestion; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void buildMenu();
    void buildToolBar();
    void markCurrentKind(int command);
    void keepJournalStripInPlace();
    // True when the user confirms stopping acquisition to close.
    bool confirmStopToClose();
    void journalOperatorStop();

    core::Station& m_station;
    MessageBoxNotices* m_notices = nullptr;
    const archive::ArchiveStatus* m_archive = nullptr;
    journal::CLogbook& m_logbook;
    COrvelloView* m_view = nullptr;
    journal::JournalWindow* m_journal = nullptr;
    QToolBar* m_toolBar = nullptr;
    std::array<QAction*, kPageKinds> m_pageActions{};
    QAction* m_journalAction = nullptr;
    QAction* m_ackAction = nullptr;
    QAction* m_start = nullptr;
    ElidedLabel* m_statusText = nullptr;
    QLabel* m_alarmText = nullptr;
    std::function<void()> m_bell;
    std::uint64_t m_alarmChanges = ~std::uint64_t{0}; // the board's change count last shown
    std::uint64_t m_alarmsRaised = 0;
    QTimer* m_statusTimer = nullptr;
    bool m_closed = false;
    bool m_closeWithoutAsking = false;
    QMessageBox* m_closeQuestion = nullptr; // on the stack of the close that asks
};

} // namespace shell
