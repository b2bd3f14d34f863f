// Pictures of the graph pages in Orvello's window over a real run, for the
// developer to look at: the live analog page after a Stop and a Start, and
// the two archive pages of today after those two Starts, the analog one also
// zoomed onto the runs with its hover read-out. Runs the station on
// a copy of a working directory (its own settings file there), with the
// system clock, for about half a minute.
//   station_page_shots WORKDIR OUTDIR
#include "archive_pages/archive_graph_page.h"
#include "platform/clock.h"
#include "platform/notices.h"
#include "platform/qt_settings.h"
#include "shell/main_frame.h"
#include "shell/page_registry.h"
#include "shell/window_program.h"
#include "station/station_assembly.h"
#include "widgets/dyna_plot.h"
#include "widgets/ole_date.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>

#include <cstdio>
#include <filesystem>

namespace {

void wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(QWidget& w, const QString& path)
{
    std::printf("%s %s\n", w.grab().save(path) ? "wrote" : "could not write", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: station_page_shots WORKDIR OUTDIR\n");
        return 2;
    }
    QApplication app(argc, argv);
    shell::initShellResources();
    const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QDir().mkpath(out);
    std::filesystem::current_path(argv[1]);

    platform::QtSettings settings(QStringLiteral("orvello.ini"));
    settings.writeInt("Start_ON", 1);
    platform::SystemClock clock;
    platform::StderrNotices notices;
    station::StationAssembly assembly(settings, clock, notices);
    core::Station& station = assembly.station();
    shell::PageFactory factory;
    shell::registerPages(factory);

    shell::CMainFrame frame(station, assembly.logbook(), factory, nullptr, &assembly.archiveStatus());
    frame.setWindowState(Qt::WindowNoState);
    // The whole screen it runs on (Xvfb's -screen size), as an operator's
    // maximised window.
    frame.resize(QGuiApplication::primaryScreen()->size());
    frame.show();
    frame.startUp(".");
    frame.showKind(601);
    wait(8000);
    frame.toggleStart(); // Stop
    wait(10000);
    frame.toggleStart(); // Start again: today's file is read back
    wait(8000);
    save(frame, out + QStringLiteral("/live_analog_after_stop_start.png"));
    for (int command : {606, 607}) {
        frame.showKind(command);
        wait(1500);
        save(frame, QStringLiteral("%1/archive_today_%2.png").arg(out).arg(command));
        auto* page = frame.findChild<archive::CArchiveGraphPage*>();
        if (command != 606 || page == nullptr)
            continue;
        // Zoomed with the wheel onto the two runs, the pointer over the gap
        // between them.
        trends::CDynaPlot& plot = page->plot();
        const double now = trends::toOleDate(clock.now());
        const double gap = now - 18 * trends::kOneSecond;
        plot.zoomTime(now, 3 * trends::kOneMinute / (plot.timeEnd() - plot.timeStart()));
        plot.replotNow();
        const QPointF at(plot.xAxis->coordToPixel((gap - 25569.0) * 86400), plot.axisRect()->rect().top() + 60);
        QMouseEvent move(QEvent::MouseMove, at, plot.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &move);
        wait(300);
        save(frame, out + QStringLiteral("/archive_today_zoomed.png"));
    }
    frame.closeWithoutAsking();
    station.waitForThreads(std::chrono::seconds(10));
    return 0;
}
