#include "service/headless_loop.h"

#include "formats/channel_base.h"
#include "journal/alarm_thread.h"
#include "platform/clock.h"
#include "platform/program_start.h"
#include "platform/service_notifier.h"
#include "platform/settings.h"
#include "platform/stop_signals.h"
#include "service/headless_commands.h"
#include "service/headless_notices.h"
#include "service/journal_priority.h"
#include "service/line_editor.h"
#include "service/output_queue.h"
#include "service/printable.h"
#include "service/terminal.h"
#include "station/station_assembly.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <poll.h>
#include <unistd.h>

namespace service {

namespace {

using namespace std::chrono_literals;

// --for beyond this is taken as no end (and stays within the clock's range).
constexpr double kLongestRunSeconds = 1.0e9;

// EX_CONFIG of sysexits: the configuration leaves nothing to run, and a
// service manager shows the unit as failed instead of running idle.
constexpr int kExitConfig = 78;

// Why the channel base in the working directory leaves nothing to acquire;
// empty when it holds a channel. Read before anything is made, so that a
// station without channels leaves no day file, journal or publisher state.
std::string nothingToAcquire()
{
    const std::string path = (std::filesystem::path(".") / formats::kChannelBaseFileName).string();
    const formats::StationChannelBase base = formats::readStationChannelBase(path);
    if (!base.ok())
        return base.error + "; опрашивать нечего, станция не запущена";
    if (base.channels.empty())
        return "В базе каналов \"" + path + "\" нет ни одного канала; опрашивать нечего, станция не запущена";
    return {};
}

} // namespace

int runHeadless(const CommandLine& options, platform::Settings& settings)
{
    // The station stops on either signal however it was started, also as a
    // background job of a script, which starts it with SIGINT ignored.
    // SIGHUP too: a service manager may send it, and it must stop cleanly.
    platform::StopSignals stop(platform::IgnoredInterrupt::Caught, platform::HangUp::Stops);
    const PriorityLines lines = PriorityLines::forStandardError();
    if (!stop.error().empty()) {
        std::fputs(lines(Priority::Error, "orvello: " + stop.error()).c_str(), stderr);
        return 1;
    }
    // The broker's password is read from the settings: no core image of the
    // running station may hold it.
    if (const std::string error = platform::keepOutOfCoreDumps(); !error.empty())
        std::fputs(lines(Priority::Warning, "orvello: " + error).c_str(), stderr);
    if (const std::string why = nothingToAcquire(); !why.empty()) {
        std::fputs(lines(Priority::Error, "orvello: " + printable(why)).c_str(), stderr);
        return kExitConfig;
    }
    // A reader of standard output that goes away must not end the recording.
    std::signal(SIGPIPE, SIG_IGN);

    // Before anything that writes, and outliving every thread that may.
    OutputQueue out(STDOUT_FILENO);
    OutputQueue errors(STDERR_FILENO);
    platform::SystemClock clock;
    HeadlessNotices notices(errors, lines);
    station::AssemblyOptions assemblyOptions;
    assemblyOptions.announceArchive = [&](const std::string& text) { notices.notify(text); };
    station::StationAssembly assembly(settings, clock, notices, std::move(assemblyOptions));
    core::Station& station = assembly.station();
    for (const auto& problem : station.startUp("."))
        notices.notify(problem);
    // Acquisition starts at once: a station run as a service always acquires.
    station.start();
    // Under a service manager: it learns that acquisition runs, and its
    // watchdog is fed only while the polling loop makes progress, so that a
    // hung loop gets the service restarted.
    const platform::ServiceNotifier service = platform::ServiceNotifier::fromEnvironment();
    service.send("READY=1");
    platform::WatchdogBeat watchdog(service.watchdogInterval(), std::chrono::steady_clock::now());

    const bool live = liveTableFits(::isatty(STDOUT_FILENO) == 1, std::getenv("TERM"));
    std::optional<KeyByKeyInput> keys;
    if (live)
        keys.emplace();
    // A stop of a running acquisition is journalled as a stop from the
    // window's menu is, so that the gap it leaves in the day file has its
    // reason in "alarm.LOG".
    auto journalStop = [&] {
        // The journal may not have started yet in a run that wrote no slot.
        assembly.logbook().Start();
        assembly.logbook().entry(journal::entryStamp(clock.now()), journal::kOperatorStopMessage);
    };
    HeadlessCommands commands(station, journalStop);
    LineEditor editor;
    std::string lastResult;
    bool inputOpen = true;
    const auto began = std::chrono::steady_clock::now();
    const auto end = options.forSeconds && *options.forSeconds <= kLongestRunSeconds
        ? began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(*options.forSeconds))
        : std::chrono::steady_clock::time_point::max();
    auto nextDraw = began;
    bool quit = false;

    auto handleLine = [&](std::string_view line) {
        const auto r = commands.execute(line);
        if (!r.error.empty()) {
            const std::string error = printable(r.error);
            errors.put(lines(Priority::Warning, error));
            lastResult = "Не выполнено: " + error;
        } else if (!r.done.empty()) {
            lastResult = "Выполнено: " + printable(r.done);
        }
        // The live table already shows what "status" prints.
        if (!live)
            out.putLines(r.out);
        else if (!r.out.empty())
            lastResult = "Состояние каналов — в таблице выше, она обновляется раз в секунду";
        quit = quit || r.quit;
        nextDraw = std::chrono::steady_clock::now(); // show the outcome at once
    };

    while (!quit) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        if (watchdog.look(now, station.modbusCounters().pollingPasses.load(std::memory_order_relaxed), station.running()))
            service.send("WATCHDOG=1");
        // A screen still on its way is not followed by another.
        if (live && now >= nextDraw && !out.pending()) {
            drawLiveTable(out, station, notices, lastResult, printable(editor.line()));
            nextDraw = now + 1s;
        }
        // Wake for input, a signal, the next redraw, the end of the run, the
        // watchdog, and for output that waits: text a worker thread queued
        // and the descriptor did not take raises its queue's signal.
        auto wake = std::min({end, watchdog.nextLook()});
        if (live && nextDraw > now && nextDraw < wake)
            wake = nextDraw;
        // Without those signals (no descriptor could be made), a look once a second.
        if (out.leftWaiting().fd() < 0 || errors.leftWaiting().fd() < 0)
            wake = std::min(wake, now + 1s);
        out.leftWaiting().clear();
        errors.leftWaiting().clear();
        // No wake at all ahead (a service without a watchdog): poll without a time-out.
        const long long waitMs = wake == std::chrono::steady_clock::time_point::max()
            ? -1
            : std::max<long long>(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count(), 0);
        // A negative descriptor is left out: a closed reader's POLLERR would
        // otherwise wake the loop for ever.
        pollfd fds[6] = {{stop.fd(), POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
            {out.pending() ? out.fd() : -1, POLLOUT, 0}, {errors.pending() ? errors.fd() : -1, POLLOUT, 0},
            {out.leftWaiting().fd(), POLLIN, 0}, {errors.leftWaiting().fd(), POLLIN, 0}};
        const int n = ::poll(fds, 6, static_cast<int>(std::min<long long>(waitMs, std::numeric_limits<int>::max())));
        if (n < 0 && errno != EINTR)
            break;
        out.flush();
        errors.flush();
        if (n <= 0)
            continue;
        if ((fds[0].revents & POLLIN) && stop.drain())
            break; // SIGINT, SIGTERM or SIGHUP
        if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
            // Standard input may share the terminal's non-blocking mode with the output.
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (got <= 0) {
                // End of input: a service has none, so this is no reason to stop.
                inputOpen = false;
                if (const std::string rest = editor.take(); !rest.empty())
                    handleLine(rest);
                continue;
            }
            for (const auto& line : editor.feed(std::string_view(buf, static_cast<std::size_t>(got)))) {
                handleLine(line);
                if (quit)
                    break;
            }
            if (live && !quit && std::chrono::steady_clock::now() < nextDraw)
                drawInputLine(out, printable(editor.line()));
        }
    }

    if (keys) {
        keys->restore();
        out.put("\n");
    }
    service.send("STOPPING=1");
    if (station.running())
        journalStop();
    // As closing the window: the threads stop, "Start_ON" keeps its value.
    const bool ended = station.close();
    // What waits for a reader gets a moment more, no longer.
    out.drain(500ms);
    if (out.dropped() != 0)
        errors.put(lines(Priority::Warning,
            "orvello: вывод не успевал к читателю, пропущено строк: " + std::to_string(out.dropped())));
    errors.drain(500ms);
    if (!ended) {
        errors.put(lines(Priority::Error, "orvello: рабочие потоки не завершились вовремя"));
        errors.drain(500ms);
        std::_Exit(1);
    }
    return 0;
}

} // namespace service
