// The journal window: a thin strip at the bottom of the main window's client
// area, above that window (and above no other program's), showing the newest
// lines of the alarm journal. A double-click enlarges it to the whole screen
// and another brings it back.
//
// Threading contract. The window and its list belong to the user-interface
// thread. The journal's list-changed callback and requestShowForAlarm() may be
// called from any thread: they only queue calls to the window. The journal's
// writers must have stopped before the window is destroyed.
#pragma once

#include <QSize>
#include <QWidget>

#include <atomic>
#include <cstdint>

class QFont;
class QListWidget;

namespace journal {

class CLogbook;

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
    // How often the list has been fitted to the whole client area.
    int fitCount() const { return m_fits; }
    QListWidget* list() const { return m_list; }

    // A double-click on the list: maximised and normal in turn, by the flag.
    void toggleOnDoubleClick();
    // The show-journal command: maximised; the flag stays as it is.
    void showJournal();
    // An alarm entry: shown in its normal state, without a refit; the flag
    // stays as it is.
    void showForAlarm();
    // showForAlarm() from any thread.
    void requestShowForAlarm();

    // The strip's place in normal state: the bottom band of the owner's
    // client area (the page area right of the toolbar), as wide as that area
    // and stripHeight() high.
    QRect stripGeometry() const;
    // 10 dialog units, and at least one line of the list; the owner keeps
    // that band free of pages so that the strip hides none of them.
    int stripHeight() const;

    // Takes the journal's new lines; user-interface thread.
    void refreshList();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showNormalStrip();
    void showWholeScreen();
    void postFit();
    void fit();
    bool userHoldsTheList() const;

    CLogbook& m_logbook;
    QWidget* m_owner = nullptr;
    QListWidget* m_list = nullptr;
    int m_maximisedFlag = 0;
    int m_fits = 0;
    std::uint64_t m_listed = 0;            // journal lines taken into the list so far
    std::atomic<bool> m_refreshQueued{false};
};

} // namespace journal
