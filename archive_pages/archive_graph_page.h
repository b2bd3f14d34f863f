// The archive graph pages: the analog page (kind 5) draws a stored day of up
// to eight channels in percent of range and reads the engineering value under
// the cursor with its limit marks; the discrete page (kind 6) stacks On/OFF
// bands. A page opens on today from the trend buffers; Refresh reads the day
// chosen in the date picker on a thread of its own.
#pragma once

#include "archive/day_reader.h"
#include "archive_pages/archive_export_action.h"
#include "archive_pages/archive_page_logic.h"
#include "pages/graph_page_frame.h"

#include <QString>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

class QDateEdit;
class QLabel;
class QPushButton;

namespace archive {

class CArchiveGraphPage final : public pages::GraphPageFrame {
    Q_OBJECT
public:
    // Shows a message to the user (a message box unless replaced).
    using Notifier = std::function<void(const QString& text)>;

    CArchiveGraphPage(const shell::PageContext& ctx, bool discrete, QWidget* parent = nullptr,
                      std::filesystem::path dir = ".");
    // Waits for a read still running (a few milliseconds): the reader uses the
    // channel table, which must not be left to a thread nobody waits for.
    ~CArchiveGraphPage() override;

    void setNotifier(Notifier n) { m_notify = std::move(n); }

    QDateEdit& datePicker() const { return *m_date; }
    QPushButton& refreshButton() const { return *m_refresh; }
    QPushButton& exportButton() const { return *m_export; }
    QPushButton& snapshotButton() const { return *m_snapshot; }
    // The "Снимок" button: the whole page as a PNG picture, its path then
    // shown at the foot of the page; chooseFile replaces the file dialog.
    void snapshot(const std::function<QString(QWidget*)>& chooseFile = {});
    // The line of notices at the foot of the page (an empty day, where a snapshot went).
    QString noticeText() const;
    const ArchivePageLogic& logic() const { return m_logic; }
    // The day file of the picker's day and month, "DDMM.arh".
    const std::string& chosenFileName() const { return m_fileName; }

    // Starts the read of the chosen day (the Refresh button).
    void refresh();
    // Draws the line buffers as the chosen day.
    void plotDay();
    // The chosen day's file, the lines' columns in it and the slots of the
    // time window shown; what "Экспорт…" writes out.
    ShownDay shownDay() const;
    // The "Экспорт…" button; chooseFile replaces the file dialog.
    void exportShown(const ChooseExportFile& chooseFile = {});

signals:
    // A read started by Refresh has ended and its outcome was applied.
    void readFinished(archive::ReadResult result);

private:
    void initialise();
    void onReadDone(ReadResult result);
    void onCursorMoved(double x) override;
    void onKey(int code) override;
    void placeControls(double sx, double sy) override;
    void describeLines();
    CivilDate chosenDay() const;
    DayRequest request(const CivilDate& day) const;

    std::filesystem::path m_dir;
    ArchivePageLogic m_logic;
    std::shared_ptr<PageLines> m_lines;
    std::array<LineLimits, kPageLines> m_limits{};
    // The lines hold a day file's values (not today's trends).
    bool m_fromFile = false;
    std::string m_fileName;
    Notifier m_notify;

    QDateEdit* m_date = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_snapshot = nullptr;
    QLabel* m_notice = nullptr;
    // The last reader started; at most one runs on m_lines at a time.
    std::jthread m_reader;
};

void registerArchivePages(shell::PageFactory& factory);

} // namespace archive
