#include "shell/window_program.h"

#include "archive/archive_component.h"
#include "core/station.h"
#include "journal/alarm_component.h"
#include "journal/journal_window.h"
#include "journal/logbook.h"
#include "platform/clock.h"
#include "shell/main_frame.h"
#include "shell/message_box_notices.h"
#include "shell/page_registry.h"

#include <QApplication>

#include <atomic>
#include <memory>

static void initIconsResource() { Q_INIT_RESOURCE(icons); }

namespace shell {

void initShellResources() { initIconsResource(); }

int runWindow(int argc, char** argv, platform::Settings& settings)
{
    QApplication app(argc, argv);
    initShellResources();

    platform::SystemClock clock;
    MessageBoxNotices notices(QStringLiteral("ЛАРГ-Орвелло"));
    core::Station station(settings, clock, notices);

    journal::CLogbook logbook;
    // Set before start-up, so before any thread of a run exists.
    journal::JournalWindow* journalWindow = nullptr;
    journal::AlarmComponent alarm(logbook, [&journalWindow] {
        if (journalWindow)
            journalWindow->requestShowForAlarm();
    });
    std::atomic<bool> journalErrorShown{false};
    archive::ArchiveOptions options;
    options.beforeWriting = [&] {
        if (!logbook.Start() && !journalErrorShown.exchange(true))
            notices.notify(logbook.errorText());
    };
    options.afterReady = {&alarm};
    archive::ArchiveComponent archiveComponent(std::move(options));
    station.addComponent(archiveComponent);

    PageFactory factory;
    registerPages(factory);

    auto frame = std::make_unique<CMainFrame>(station, logbook, factory, &notices, &archiveComponent.status());
    journalWindow = frame->journalWindow();
    frame->show();
    frame->startUp(".");
    const int status = app.exec();

    // Closing the window stopped the threads; the window and its journal go
    // only once every one of them has ended.
    station.waitForThreads(std::chrono::minutes(1));
    frame.reset();
    return status;
}

} // namespace shell
