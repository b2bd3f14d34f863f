#include "shell/window_program.h"

#include "journal_window/journal_window.h"
#include "platform/clock.h"
#include "platform/qt_translations.h"
#include "shell/main_frame.h"
#include "shell/message_box_notices.h"
#include "shell/page_registry.h"
#include "station/station_assembly.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>

static void initIconsResource() { Q_INIT_RESOURCE(icons); }

namespace shell {

namespace {

// SIGINT and SIGTERM close the window as the user would, so that acquisition
// stops and the day file is left whole.
int g_closePipe[2] = {-1, -1};

void onCloseSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_closePipe[1], &byte, 1);
}

void closeOnSignals(QWidget* window)
{
    if (::pipe2(g_closePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = onCloseSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    auto* notifier = new QSocketNotifier(g_closePipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char buf[16];
        while (::read(g_closePipe[0], buf, sizeof buf) > 0) {
        }
        window->close();
    });
}

} // namespace

void initShellResources() { initIconsResource(); }

int runWindow(int argc, char** argv, platform::Settings& settings)
{
    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QGuiApplication::setDesktopFileName(QStringLiteral("orvello"));
    initShellResources();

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
    closeOnSignals(frame.get());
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
