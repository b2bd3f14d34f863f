// The journal window: a thin strip at the bottom of the main window's client
// area, above that window (and above no other program's), showing the newest
// lines of the alarm journal. A double-click, or the journal button, enlarges
// it to the whole screen to read the history: a caption "Журнал событий" with
// a filter box and a close button, and every older line of "alarm.LOG" read
// block by block as the reader scrolls up. It stays that way, through new
// alarms too, until the reader returns it to its strip (double-click, Esc or
// the close button). While an alarm waits for ACK the strip shows that
// alarm (the newest, with "+N" for the other channels) over the newest line.
//
// Threading contract. The window and its list belong to the user-interface
// thread. The journal's list-changed callback and requestShowForAlarm() may be
// called from any thread: they only queue calls to the window. The journal's
// writers must have stopped before the window is destroyed.
#pragma once

#include "journal_window/strip_alarms.h"

#include <QSize>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

class QFont;
class QLabel;
class QLineEdit;
class QListView;
class QSortFilterProxyModel;
class QTimer;
class QToolButton;

namespace journal {

class CLogbook;
class JournalHistory;
class JournalLinesModel;

// Dialog units of a dialog in font to pixels: a quarter of the average
// character width across, an eighth of the character height down.
QSize dialogUnitsToPixels(QSize units, const QFont& font);

class JournalWindow final : public QWidget {
    Q_OBJECT
public:
    // Made hidden, owned by the main window.
    JournalWindow(CLogbook& logbook, QWidget* owner);
    ~JournalWindow() override;

    // 1 while a double-click has made the window maximised; 0 after creation.
    int maximisedFlag() const { return m_maximisedFlag; }
    // True while the window covers the screen (by a double-click or the
    // show-journal command).
    bool wholeScreen() const { return m_wholeScreen; }
    // How often the list has been fitted to the whole client area.
    int fitCount() const { return m_fits; }
    QListView* list() const { return m_list; }
    QLineEdit* filterBox() const { return m_filter; }
    QToolButton* closeButton() const { return m_close; }
    QWidget* captionBar() const { return m_caption; }
    // The waiting alarm laid over the strip's list; hidden while none waits
    // and on the whole screen.
    QLabel* waitingAlarm() const { return m_waitingAlarm; }
    // The rows shown (after the filter), oldest first.
    int shownLines() const;
    QString shownLine(int row) const;
    const JournalLinesModel& lines() const { return *m_model; }

    // A double-click on the list: maximised and normal in turn, by the flag.
    void toggleOnDoubleClick();
    // The show-journal command: maximised; the flag stays as it is.
    void showJournal();
    // An alarm entry: the strip is shown; a window on the whole screen stays
    // so and only moves to the newest line. The flag stays as it is.
    void showForAlarm();
    // showForAlarm() from any thread.
    void requestShowForAlarm();
    // Esc and the close button: back to the strip, the filter emptied.
    void returnToStrip();

    // The strip's place in normal state: the bottom band of the owner's
    // client area (the page area right of the toolbar), as wide as that area
    // and stripHeight() high.
    QRect stripGeometry() const;
    // 10 dialog units, and at least one line of the list; the owner keeps
    // that band free of pages so that the strip hides none of them.
    int stripHeight() const;

    // Takes the journal's new lines; user-interface thread.
    void refreshList();
    // Reads the next older block of "alarm.LOG" into the list (whole screen
    // only); false when the beginning of the file was reached before.
    bool loadOlderLines();
    // Shows only the lines that contain text (any case); empty shows all.
    // The whole file is read first, so that no older match is missed.
    void setFilterText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showNormalStrip();
    void showWholeScreen();
    void postFit();
    void fit();
    void fillScreen();
    void showWaitingAlarm();
    bool userHoldsTheList() const;
    bool historyLeft() const;
    // The reader of the lines older than those shown, made at first need;
    // none when the lines shown never reached a file.
    JournalHistory* history();

    CLogbook& m_logbook;
    QWidget* m_owner = nullptr;
    QWidget* m_caption = nullptr;
    QLineEdit* m_filter = nullptr;
    QToolButton* m_close = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_waitingAlarm = nullptr;
    StripAlarms m_stripAlarms;
    JournalLinesModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    QTimer* m_filterDelay = nullptr;
    std::unique_ptr<JournalHistory> m_history; // while the whole screen shows older lines
    int m_maximisedFlag = 0;
    bool m_wholeScreen = false;
    int m_fits = 0;
    std::uint64_t m_listed = 0;            // journal lines taken into the list so far
    std::atomic<bool> m_refreshQueued{false};
};

} // namespace journal
