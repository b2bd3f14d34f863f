#include "shell/window_program.h"

#include "journal_window/journal_window.h"
#include "platform/clock.h"
#include "platform/qt_station_folder.h"
#include "platform/qt_translations.h"
#include "platform/stop_signals.h"
#include "shell/main_frame.h"
#include "shell/message_box_notices.h"
#include "shell/page_registry.h"
#include "station/station_assembly.h"

#include <QApplication>
#include <QPixmapCache>
#include <QSocketNotifier>

#include <atomic>
#include <memory>

static void initIconsResource() { Q_INIT_RESOURCE(icons); }

namespace shell {

namespace {

// SIGINT and SIGTERM close the window as a confirmed close would, so that
// acquisition stops and the day file is left whole; nobody is asked.
void closeOnSignals(platform::StopSignals& stop, CMainFrame* window)
{
    if (!stop.error().empty())
        return;
    auto* notifier = new QSocketNotifier(stop.fd(), QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [&stop, window] {
        stop.drain();
        window->closeWithoutAsking();
    });
}

} // namespace

void initShellResources() { initIconsResource(); }

void turnOffStylePixmapCache() { QPixmapCache::setCacheLimit(kStylePixmapCacheKb); }

int runWindow(int argc, char** argv, platform::Settings& settings, bool inStationFolder)
{
    // Alive for the whole run: a stop signal that comes while the window is
    // being built closes it once it shows, and one after it closed leaves the
    // threads to finish as the close asked.
    platform::StopSignals stop(platform::IgnoredInterrupt::Caught);
    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QGuiApplication::setDesktopFileName(QStringLiteral("orvello"));
    initShellResources();
    turnOffStylePixmapCache();
    // Before the station reads the folder's files.
    if (inStationFolder)
        platform::offerDemoFiles(QStringLiteral("ЛАРГ-Орвелло"));

    platform::SystemClock clock;
    MessageBoxNotices notices(QStringLiteral("ЛАРГ-Орвелло"));

    // The alarm thread shows the journal through this; set while the window exists.
    std::atomic<journal::JournalWindow*> journalWindow{nullptr};
    station::AssemblyOptions assemblyOptions;
    assemblyOptions.showJournalForAlarm = [&journalWindow] {
        if (journal::JournalWindow* w = journalWindow.load())
            w->requestShowForAlarm();
    };
    // Declared before the window, so that the journal and the archive outlive
    // every thread the station joins and every page that reads them.
    station::StationAssembly assembly(settings, clock, notices, std::move(assemblyOptions));
    core::Station& station = assembly.station();

    PageFactory factory;
    registerPages(factory);

    auto frame = std::make_unique<CMainFrame>(station, assembly.logbook(), factory, &notices, &assembly.archiveStatus());
    journalWindow = frame->journalWindow();
    closeOnSignals(stop, frame.get());
    frame->show();
    frame->startUp(".");
    const int status = app.exec();

    // Closing the window stopped the threads; the window and its journal go
    // only once every one of them has ended.
    station.waitForThreads(std::chrono::minutes(1));
    journalWindow = nullptr;
    frame.reset();
    return status;
}

} // namespace shell
