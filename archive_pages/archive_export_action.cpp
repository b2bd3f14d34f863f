/*
 * Turns what an archive page shows into files. A time window becomes a slot range, and the range
 * gives the suggested file name, the export's limits and whether progress is shown. The export
 * runs on a detached thread that works on copies and posts its progress and result to a job object
 * on the GUI thread, which alone touches widgets. Pictures are grabbed and written directly on the
 * calling thread.
 */
#include "archive_pages/archive_export_action.h"

#include "export/csv_export.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace archive {

namespace {

constexpr const char* kCaption = "ЛАРГ-Орвелло";
constexpr const char* kCsvFilter = "Таблица CSV (*.csv)";
constexpr const char* kXlsxFilter = "Книга XLSX (*.xlsx)";

// Either sign of a workbook is enough: the XLSX filter, or a typed name ending in .xlsx while the
// CSV filter is still selected.
QString chooseWithDialog(QWidget* parent, const QString& suggested, bool* xlsx)
{
    QString filter;
    const QString name = QFileDialog::getSaveFileName(parent, QStringLiteral("Экспорт"), suggested,
        QStringLiteral("%1;;%2").arg(QString::fromUtf8(kCsvFilter), QString::fromUtf8(kXlsxFilter)), &filter);
    *xlsx = filter == QString::fromUtf8(kXlsxFilter) || name.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive);
    return name;
}

// Lives on the GUI thread until the export's thread has ended: the thread
// reports to it, never to the page, which may be gone by then.
class ExportJob : public QObject {
public:
    // A negative count means the whole day, so it gets a dialog like any range above 3600 slots.
    // The callback is kept as a copy because the caller returns before the export ends.
    ExportJob(QWidget* page, std::int64_t slotCount, std::function<void(const QString&)> tell)
        : m_page(page), m_tell(std::move(tell))
    {
        // A whole day takes long enough to be watched; a few minutes do not.
        if (slotCount < 0 || slotCount > 3600) {
            // The null cancel text leaves out the cancel button. The dialog is a child of the page
            // and goes with it, which the QPointer notices.
            m_progress = new QProgressDialog(QStringLiteral("Экспорт…"), QString(), 0, 1000, page);
            m_progress->setWindowTitle(QString::fromUtf8(kCaption));
            m_progress->setMinimumDuration(0);
            // Reaching the maximum must not hide the dialog: it stays until finished() deletes it.
            m_progress->setAutoClose(false);
            m_progress->setValue(0);
        }
    }
    void progress(std::int64_t done, std::int64_t total)
    {
        // Scaled to the dialog's 0 to 1000: 21600 of 86400 gives 250. A total of zero would divide
        // by zero, so it is skipped.
        if (m_progress && total > 0)
            m_progress->setValue(static_cast<int>(done * 1000 / total));
    }
    void finished(const arkivo::ExportResult& r)
    {
        // The dialog goes first, since tell may open a message box of its own. Deleting is
        // harmless when there was no dialog or the page took it along.
        delete m_progress;
        if (m_page)
            m_tell(r.ok() ? QStringLiteral("Записан файл \"%1\": строк %2.")
                                .arg(QString::fromStdString(r.outputPath)).arg(r.lines)
                          : QString::fromStdString(r.error));
        // The job has no parent and frees itself here, once control is back in the event loop.
        deleteLater();
    }

private:
    QPointer<QWidget> m_page;
    std::function<void(const QString&)> m_tell;
    QPointer<QProgressDialog> m_progress;
};

} // namespace

SlotRange slotsShown(double windowStart, double windowEnd, double midnight, int tPeriod)
{
    // A period of zero or less counts as one second, which keeps the divisions below defined.
    const double period = std::max(tPeriod, 1);
    const double perDay = 86400.0 / period;
    // In slots, taken to the millisecond first: a day's fraction is seldom exact.
    const auto slotOf = [&](double t) { return std::round((t - midnight) * 86400000.0) / 1000.0 / period; };
    const double from = slotOf(std::min(windowStart, windowEnd));
    const double to = slotOf(std::max(windowStart, windowEnd));
    if (from <= 0 && to >= perDay)
        return {};
    // Both ends are slot numbers and both are included, hence the + 1 below. With 10-second slots,
    // 01:00 to 02:00 gives slots 360 to 720, a count of 361.
    const auto first = static_cast<std::int64_t>(std::clamp(std::floor(from), 0.0, perDay));
    const auto last = static_cast<std::int64_t>(std::clamp(std::floor(to), 0.0, perDay));
    return {first, last - first + 1};
}

std::string suggestedExportName(const std::string& dayBase, const SlotRange& shown, int tPeriod)
{
    if (shown.count < 0)
        return dayBase + ".table.csv";
    const std::int64_t period = std::max(tPeriod, 1);
    const std::int64_t from = std::clamp<std::int64_t>(shown.first * period, 0, 86400);
    // The time at which the last slot starts, not the one after it: first 2880, count 721 and
    // period 10 give 3600 * 10 = 36000 s, or 10:00. A count of 0 is named like a single slot.
    const std::int64_t to = std::clamp<std::int64_t>((shown.first + std::max<std::int64_t>(shown.count, 1) - 1) * period, 0, 86400);
    // Minutes, or seconds too when a range does not fall on whole minutes.
    const bool seconds = from % 60 != 0 || to % 60 != 0;
    const auto clock = [&](std::int64_t s) {
        char text[16];
        if (seconds)
            std::snprintf(text, sizeof text, "%02d%02d%02d", static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60),
                          static_cast<int>(s % 60));
        else
            std::snprintf(text, sizeof text, "%02d%02d", static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60));
        return std::string(text);
    };
    return dayBase + "_" + clock(from) + "-" + clock(to) + ".csv";
}

void exportShownDay(QWidget* page, const ShownDay& shown, const std::function<void(const QString&)>& tell,
                    const ChooseExportFile& chooseFile)
{
    // The file and its columns are checked before the dialog, so that nobody picks a name for an
    // export that cannot start.
    const QFileInfo day(QString::fromStdString(shown.dayFile));
    if (!day.exists()) {
        tell(QStringLiteral("Архивный файл не найден"));
        return;
    }
    arkivo::ExportOptions options;
    // Lines without a column in the file (-1) are dropped; the others keep the page's order.
    for (int j : shown.columns)
        if (j >= 0)
            options.columns.push_back(j);
    if (options.columns.empty()) {
        tell(QStringLiteral("На странице нет ни одного канала из архивного файла: выгружать нечего."));
        return;
    }
    bool xlsx = false;
    const QString suggested = day.absolutePath() + QLatin1Char('/')
        + QString::fromStdString(suggestedExportName(day.completeBaseName().toStdString(), shown.shownSlots, shown.tPeriod));
    const QString path = chooseFile ? chooseFile(page, suggested, &xlsx) : chooseWithDialog(page, suggested, &xlsx);
    if (path.isEmpty())
        return;
    options.format = xlsx ? arkivo::ExportFormat::Xlsx : arkivo::ExportFormat::Table;
    options.outputPath = path.toStdString();
    options.channelBasePath = shown.channelBase;
    options.year = shown.day.year;
    options.month = shown.day.month;
    options.day = shown.day.day;
    options.firstSlot = shown.shownSlots.first;
    // The -1 of a whole day is passed on unchanged.
    options.slotLimit = shown.shownSlots.count;

    // Created on the GUI thread, so the calls queued to it below run there.
    auto* job = new ExportJob(page, shown.shownSlots.count, tell);
    // The thread outlives this call, so it holds copies of the path and options and no pointer to
    // the page.
    std::thread([job, file = shown.dayFile, options] {
        const arkivo::ExportResult r = arkivo::exportDayFile(file, options, [job](std::int64_t done, std::int64_t total) {
            QMetaObject::invokeMethod(job, [job, done, total] { job->progress(done, total); }, Qt::QueuedConnection);
        });
        // Queued from the export's thread after the export has returned; queued calls from one
        // thread to one object run in order, so progress it posted earlier is handled before the
        // job deletes itself.
        QMetaObject::invokeMethod(job, [job, r] { job->finished(r); }, Qt::QueuedConnection);
    }).detach();
}

QString saveSnapshot(QWidget* page, QWidget& plot, const std::function<QString(QWidget*)>& chooseFile)
{
    QString path = chooseFile ? chooseFile(page)
                              : QFileDialog::getSaveFileName(page, QStringLiteral("Снимок"), QStringLiteral("снимок.png"),
                                    QStringLiteral("Рисунок PNG (*.png)"));
    if (path.isEmpty())
        return {};
    // The ending is added to the name before saving, so the returned path is that of the file
    // really written.
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    if (!plot.grab().save(path, "PNG")) {
        QMessageBox::warning(page, QString::fromUtf8(kCaption), QStringLiteral("Снимок не записан в \"%1\".").arg(path));
        return {};
    }
    return QFileInfo(path).absoluteFilePath();
}

} // namespace archive
