#include "shell/window_program.h"

#include "archive/archive_component.h"
#include "core/station.h"
#include "journal/alarm_component.h"
#include "journal/alarm_thread.h"
#include "journal_window/journal_window.h"
#include "journal/logbook.h"
#include "platform/clock.h"
#include "platform/qt_translations.h"
#include "publish/mqtt_publisher.h"
#include "shell/main_frame.h"
#include "shell/message_box_notices.h"
#include "shell/page_registry.h"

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

    // Declared before the station, so that they outlive every thread it joins.
    journal::CLogbook logbook;
    // The alarm thread shows the journal through this; set while the window exists.
    std::atomic<journal::JournalWindow*> journalWindow{nullptr};
    journal::AlarmComponent alarm(logbook, [&journalWindow] {
        if (journal::JournalWindow* w = journalWindow.load())
            w->requestShowForAlarm();
    });
    std::atomic<bool> journalErrorShown{false};
    archive::ArchiveOptions options;
    options.beforeWriting = [&] {
        if (!logbook.Start() && !journalErrorShown.exchange(true))
            notices.notify(logbook.errorText());
    };
    options.afterReady = {&alarm};
    publish::MqttPublisher publisher;
    publisher.attach(logbook, options);
    archive::ArchiveComponent archiveComponent(std::move(options));

    core::Station station(settings, clock, notices);
    alarm.logAcknowledgements(station.alarms());
    // Started before the archive, so that it takes every slot and journal line of the run.
    station.addComponent(publisher);
    station.addComponent(archiveComponent);
    station.setLinkJournal(journal::linkJournal(logbook, clock));

    PageFactory factory;
    registerPages(factory);

    auto frame = std::make_unique<CMainFrame>(station, logbook, factory, &notices, &archiveComponent.status());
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
