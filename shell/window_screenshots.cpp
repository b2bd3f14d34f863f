// Pictures of Orvello's window for the developer to look at: the main window
// on every page kind with its status bar, the two dialogs, the journal strip
// (also with alarms waiting for ACK), the close question, the About box and
// the toolbar pictures at their size. Runs offscreen on a working directory,
// with the default trend colours, at the given window sizes (1920x1080 and
// 1280x800 when none is given).
//   orvello_screenshots WORKDIR OUTDIR [WIDTHxHEIGHT ...]
#include "journal/alarm_thread.h"
#include "journal_window/journal_window.h"
#include "platform/clock.h"
#include "platform/notices.h"
#include "platform/qt_settings.h"
#include "shell/main_frame.h"
#include "shell/orvello_view.h"
#include "shell/page_registry.h"
#include "shell/serial_port_dialog.h"
#include "shell/window_program.h"
#include "station/station_assembly.h"
#include "trends/trend_settings_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Handles events by hand for at least this long, since app.exec() is never called here: without it
// the window would not be painted and its timers would not fire between two pictures.
void wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A picture that cannot be written is reported on standard error and the run goes on with the
// next; the paths written go to standard output.
void save(const QImage& image, const QString& path)
{
    if (!image.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// The window with a window of its own (a dialog, the journal strip) drawn
// where it stands over it.
QImage over(QWidget& frame, QWidget& top)
{
    QImage composed = frame.grab().toImage();
    QPainter p(&composed);
    p.drawPixmap(top.geometry().topLeft() - frame.geometry().topLeft(), top.grab());
    return composed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvello_screenshots WORKDIR OUTDIR [WIDTHxHEIGHT ...]\n");
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    shell::initShellResources();
    const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QDir().mkpath(out);
    std::filesystem::current_path(argv[1]);

    std::vector<QSize> sizes;
    for (int i = 3; i < argc; ++i) {
        const QStringList wh = QString::fromLocal8Bit(argv[i]).split(QLatin1Char('x'));
        if (wh.size() == 2 && wh[0].toInt() > 100 && wh[1].toInt() > 100)
            sizes.emplace_back(wh[0].toInt(), wh[1].toInt());
    }
    if (sizes.empty())
        sizes = {QSize(1920, 1080), QSize(1280, 800)};

    platform::QtSettings settings(out + QStringLiteral("/settings.ini"));
    settings.writeInt("Start_ON", 1);
    {
        // The trend pages in the default colours rather than black on black.
        trends::CTrendSettingsDialog dialog(settings);
        dialog.fillDefaults();
        dialog.save();
    }
    platform::SystemClock clock;
    platform::StderrNotices notices;
    journal::JournalWindow* journalWindow = nullptr;
    station::AssemblyOptions assemblyOptions;
    assemblyOptions.showJournalForAlarm = [&] {
        if (journalWindow)
            journalWindow->requestShowForAlarm();
    };
    station::StationAssembly assembly(settings, clock, notices, std::move(assemblyOptions));
    core::Station& station = assembly.station();
    shell::PageFactory factory;
    shell::registerPages(factory);

    shell::CMainFrame frame(station, assembly.logbook(), factory, nullptr, &assembly.archiveStatus());
    journalWindow = frame.journalWindow();
    frame.setWindowState(Qt::WindowNoState);
    frame.resize(sizes.front());
    frame.show();
    frame.startUp(".");
    wait(2500);
    save(frame.grab().toImage(), out + QStringLiteral("/start.png"));

    for (QSize size : sizes) {
        frame.resize(size);
        for (int command = 601; command <= 607; ++command) {
            frame.showKind(command);
            wait(700);
            save(frame.grab().toImage(),
                QStringLiteral("%1/page_%2_%3x%4.png").arg(out).arg(command).arg(size.width()).arg(size.height()));
        }
        save(frame.statusBar()->grab().toImage(),
            QStringLiteral("%1/status_bar_%2x%3.png").arg(out).arg(size.width()).arg(size.height()));
        {
            shell::SerialPortDialog dialog(settings, {}, &frame);
            dialog.show();
            dialog.move(frame.geometry().center() - dialog.rect().center());
            wait(200);
            save(over(frame, dialog),
                QStringLiteral("%1/serial_port_dialog_%2x%3.png").arg(out).arg(size.width()).arg(size.height()));
            // Its list open, over the dialog over the window.
            if (auto* ports = dialog.findChild<QComboBox*>(QStringLiteral("ports"))) {
                ports->showPopup();
                wait(300);
                QImage withList = over(frame, dialog);
                QPainter p(&withList);
                QWidget* popup = ports->view()->window();
                p.drawPixmap(popup->geometry().topLeft() - frame.geometry().topLeft(), popup->grab());
                p.end();
                save(withList,
                    QStringLiteral("%1/serial_port_list_%2x%3.png").arg(out).arg(size.width()).arg(size.height()));
                ports->hidePopup();
            }
        }
        // Closing while acquiring asks; the picture is taken, and the answer is "Отмена".
        QTimer::singleShot(400, [&, size] {
            if (QMessageBox* box = frame.closeQuestion()) {
                save(over(frame, *box),
                    QStringLiteral("%1/close_question_%2x%3.png").arg(out).arg(size.width()).arg(size.height()));
                if (auto* cancel = box->findChild<QPushButton*>(QStringLiteral("cancel")))
                    cancel->click();
            }
        });
        if (station.running())
            frame.close();
        wait(200);

        // The strip while alarms wait for ACK, on a journal of its own in OUTDIR:
        // T2's alarm stays over T1's later return to normal.
        {
            journal::LogbookConfig config;
            config.filePath = out.toStdString();
            config.fileName = "strip.LOG";
            journal::CLogbook lines(config);
            journal::JournalWindow strip(lines, &frame);
            lines.Start();
            const std::string stamp = journal::entryStamp(clock.now());
            lines.entry(stamp + ";P101", journal::upperAlarmMessage(550));
            lines.entry(stamp + ";T205", journal::lowerAlarmMessage(20));
            lines.entry(stamp + ";L310", journal::upperAlarmMessage(80));
            lines.entry(stamp + "*;P101", "в норме");
            lines.entry(stamp + ";P1,P2", "связь с устройством 3 восстановлена");
            wait(100);
            strip.showForAlarm();
            wait(300);
            save(over(frame, strip),
                QStringLiteral("%1/journal_strip_waiting_%2x%3.png").arg(out).arg(size.width()).arg(size.height()));
        }
    }

    // The journal strip over the window, where it stands on the screen.
    frame.journalWindow()->showForAlarm();
    wait(300);
    QImage composed = frame.grab().toImage();
    {
        QPainter p(&composed);
        const QPoint at = frame.journalWindow()->geometry().topLeft() - frame.geometry().topLeft();
        p.drawPixmap(at, frame.journalWindow()->grab());
    }
    save(composed, out + QStringLiteral("/journal_strip.png"));
    frame.journalWindow()->resize(900, 300); // the maximised journal, at a size that can be looked at
    wait(200);
    save(frame.journalWindow()->grab().toImage(), out + QStringLiteral("/journal_large.png"));
    frame.journalWindow()->hide();

    {
        shell::SerialPortDialog dialog(settings, {}, &frame);
        dialog.show();
        wait(200);
        save(dialog.grab().toImage(), out + QStringLiteral("/serial_port_dialog.png"));
    }
    {
        settings.writeString("Line2", "255");
        trends::CTrendSettingsDialog dialog(settings, &frame);
        dialog.show();
        wait(200);
        save(dialog.grab().toImage(), out + QStringLiteral("/trend_settings_dialog.png"));
        dialog.fillDefaults();
        wait(100);
        save(dialog.grab().toImage(), out + QStringLiteral("/trend_settings_defaults.png"));
    }
    QTimer::singleShot(300, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            save(box->grab().toImage(), out + QStringLiteral("/about.png"));
            box->close();
        }
    });
    frame.showAbout();

    // The toolbar pictures at 40 × 40 and four times as large, side by side.
    const QList<QAction*> actions = frame.pageToolBar()->actions();
    QImage sheet(8 * 52 + 8, 60 + 2 * 104 + 8, QImage::Format_ARGB32);
    sheet.fill(QColor(0xE8, 0xE8, 0xE8));
    {
        QPainter p(&sheet);
        for (int i = 0; i < actions.size(); ++i) {
            const QPixmap pm = actions[i]->icon().pixmap(40, 40);
            p.drawPixmap(8 + i * 52, 8, pm);
            p.drawImage(QRect(8 + (i % 4) * 104, 60 + (i / 4) * 104, 96, 96),
                pm.toImage().scaled(96, 96, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        }
    }
    save(sheet, out + QStringLiteral("/toolbar_icons.png"));
    save(frame.pageToolBar()->grab().toImage(), out + QStringLiteral("/toolbar.png"));

    frame.closeWithoutAsking();
    station.waitForThreads(std::chrono::seconds(10));
    return 0;
}
