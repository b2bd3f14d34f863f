// centrald: the centre's service. It takes what the stations publish from
// the broker, spools it, stores it in PostgreSQL and serves it over HTTP.
// --init-db prepares the database instead.
#include "central/ack_relay.h"
#include "central/broker_client.h"
#include "central/central_config.h"
#include "central/db.h"
#include "central/fleet_state.h"
#include "central/http_server.h"
#include "central/inbox.h"
#include "central/ingest_worker.h"
#include "central/schema.h"
#include "central/site_links.h"
#include "central/store_sink.h"
#include "platform/ini_settings.h"
#include "platform/option_parser.h"
#include "platform/program_start.h"
#include "platform/service_notifier.h"
#include "platform/stop_signals.h"

#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kDefaultSettings = "/etc/station-central/centrald.ini";

// One line at a time on standard error, whichever thread says it. The
// server's messages may span lines ("…\n\tThis probably means…"): the
// journal takes one line per entry, so they are folded.
void logLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        // Each run of line breaks and tabs becomes one space: in "a\n\tb" the newline adds a
        // space, the tab finds it there and adds nothing, giving "a b". White space at the start
        // is dropped because the line is still empty.
        const bool space = c == '\n' || c == '\r' || c == '\t';
        if (!space)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    // One mutex for all callers. The folding above works on a local string, so only the write
    // itself is done under the lock.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

platform::OptionParser centraldOptions()
{
    platform::OptionParser p({"centrald", platform::Language::Russian, {},
        "Служба центра: принимает от брокера всё, что публикуют станции, хранит это\n"
        "в PostgreSQL и отдаёт по HTTP. Значение параметра — следующий аргумент или\n"
        "текст после \"=\".",
        std::string("Настройки читаются из группы [Settings] INI-файла (по умолчанию ") + kDefaultSettings
            + ").\n"
              "Пароли PostgreSQL — только в файле паролей libpq (~/.pgpass или passfile=),\n"
              "не в настройках.\n"});
    p.value("--settings", "ФАЙЛ", "читать настройки из этого INI-файла");
    p.flag("--init-db",
        "подготовить базу: применить недостающие файлы схемы, создать роли входа\n"
        "из WriteConnection и ReadConnection и выдать им права; затем выйти");
    return p;
}

std::string libpqVersion()
{
    // libpq packs its version into one integer, the major part times 10000 plus the minor: 150004
    // reads as "15.4".
    const int v = PQlibVersion();
    return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

// The returned value is the process's exit status. The summary goes to standard output and a
// failure to standard error, so a script can tell them apart.
int initDb(const central::CentralConfig& c)
{
    try {
        const central::InitResult r = central::initDatabase(c.initConnection, c.writeConnection, c.readConnection);
        std::printf("%s\n", r.summary().c_str());
        return 0;
    } catch (const std::exception& e) {
        logLine(std::string("could not initialize the database: ") + e.what());
        return 1;
    }
}

// Wakes the main loop from another thread.
class Wakeup {
public:
    Wakeup()
    {
        // Both ends are non-blocking, so wake() cannot hang on a full pipe. If no pipe can be
        // made, the descriptors stay -1, which poll ignores, and the main loop finds out at its
        // next timeout instead.
        if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~Wakeup()
    {
        for (const int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    int fd() const { return m_fds[0]; }
    void wake() const
    {
        const char byte = 1;
        // The result can be ignored: a full pipe is already readable and wakes the loop just the
        // same.
        [[maybe_unused]] const ssize_t n = ::write(m_fds[1], &byte, 1);
    }

private:
    int m_fds[2] = {-1, -1};
};

// SIGHUP reads the users file again; the main loop looks at the flag.
volatile std::sig_atomic_t g_reload = 0;
// Only sets a flag, since very little is allowed inside a signal handler. Several hang-ups before
// the loop looks count as one.
extern "C" void onHangUp(int) { g_reload = 1; }

// Starts the parts in order, runs the main loop and returns the exit status: 1 when a part cannot
// start, 0 after an orderly stop. The callbacks capture the local objects by reference, so those
// they use are declared before the parts that call them and are destroyed after them.
int serve(const central::CentralConfig& c, const central::SiteList& sites)
{
    platform::StopSignals signals(platform::IgnoredInterrupt::Caught, platform::HangUp::Ends);
    struct sigaction hup {};
    hup.sa_handler = onHangUp;
    sigemptyset(&hup.sa_mask);
    // Lets interrupted reads and writes resume in whichever thread gets the signal. poll is not
    // resumed even so; it returns early and the loop sees the flag.
    hup.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &hup, nullptr);
    if (!signals.error().empty()) {
        logLine("could not install the signal handlers: " + signals.error());
        return 1;
    }
    const platform::ServiceNotifier notifier = platform::ServiceNotifier::fromEnvironment();

    // Held by pointer so that it can be built inside the try block, where a failure ends the start
    // with a message, and still live until serve returns.
    std::unique_ptr<central::Inbox> inbox;
    try {
        inbox = std::make_unique<central::Inbox>(
            central::Inbox::Options{c.spoolDir, static_cast<std::size_t>(c.backlogSlots), 64u << 20, logLine});
    } catch (const std::exception& e) {
        logLine(e.what());
        return 1;
    }

    central::FleetState fleet{std::chrono::seconds(c.staleSeconds)};
    central::StoreSink sink(c.writeConnection, c.rawDays, c.compactDays,
        [&](const central::StoredStationSeed& s) { fleet.seed(s.station, s.name, s.state, s.since); }, logLine);

    central::IngestWorker::Options workerOptions;
    workerOptions.log = logLine;
    // The fleet's state has two sources: this callback from the worker, and the live messages that
    // the broker client passes on below. Both go through fleet.apply.
    central::IngestWorker worker(*inbox, sink,
        [&](const std::string& station, const central::StationMessage& m, std::int64_t now) {
            fleet.apply(station, m, now);
        },
        workerOptions);

    central::BrokerSettings broker;
    broker.host = c.brokerHost;
    broker.port = c.brokerPort;
    // No separate TLS flag is handed on, so an empty caFile is how the client learns that TLS is
    // off.
    broker.caFile = c.brokerTls ? c.brokerCaFile : std::string();
    broker.user = c.brokerUser;
    broker.passwordFile = c.brokerPasswordFile;
    broker.clientId = c.clientId;
    broker.siteTopic = c.siteTopic;
    central::BrokerClient client(broker, *inbox,
        [&](const std::string& station, const central::LiveMessage& m, std::int64_t now) {
            fleet.apply(station, central::StationMessage{m}, now);
        },
        logLine);
    // Registered before client.start(), so that no bridge notification can arrive while there is
    // no handler for it.
    client.onSite([&](const std::string& topic, std::string_view payload, std::int64_t now) {
        const auto site = central::siteOfTopic(c.siteTopic, topic);
        const auto up = central::bridgeUp(payload);
        // A topic that yields no site is treated like a site that is not listed: both give end()
        // and the same log line. That line also wins when the payload is unreadable too.
        const auto it = site ? sites.stations.find(*site) : sites.stations.end();
        if (it == sites.stations.end() || !up) {
            logLine("ignoring \"" + topic + "\": " + (it == sites.stations.end() ? "not a site of [Sites]"
                : "unrecognized bridge state \"" + std::string(payload.substr(0, 16)) + "\""));
            return;
        }
        logLine("site \"" + *site + "\": bridge " + (*up ? "up" : "down; its stations are stale"));
        fleet.siteLink(it->second, *up, now);
    });

    // The stored messages first, so that what a killed run left goes in
    // before anything new; the worker opens the store and seeds the fleet.
    worker.start();
    // From here on a failed start must stop what already runs, the latest part first, before serve
    // returns.
    if (!client.start()) {
        worker.stop();
        return 1;
    }

    // Acknowledgements from the page go to the stations on a connection of
    // their own (MQTT 5 request/response), under the same broker login.
    central::AckRelay relay(broker, logLine);
    if (!relay.start()) {
        client.stop();
        worker.stop();
        return 1;
    }
    // One limit for both sides: the relay's request and the HTTP server's settings get the same
    // value, so a change here keeps them in step.
    constexpr auto kAckTimeout = std::chrono::seconds(10);

    // The API reads with its own login, on connections of its own.
    central::ReaderPool readers(c.readConnection, 4);
    central::HttpSettings httpSettings;
    httpSettings.listen = c.httpListen;
    httpSettings.wwwDir = c.wwwDir;
    httpSettings.websocketUrl = c.websocketUrl;
    httpSettings.usersFile = c.usersFile;
    httpSettings.tlsCertFile = c.tlsCertFile;
    httpSettings.tlsKeyFile = c.tlsKeyFile;
    httpSettings.ackTimeout = kAckTimeout;
    central::HttpServer http(httpSettings, fleet, readers, [&] { return client.status(); },
        [&](const std::string& station, const std::string& payload) {
            const central::AckOutcome o = relay.request(station, payload, kAckTimeout);
            using K = central::AckOutcome::Kind;
            using A = central::AckAnswer::Kind;
            // Translates the relay's outcome into the server's own type. A kind not named here
            // falls through to Failed.
            const A kind = o.kind == K::Answered ? A::Answered
                : o.kind == K::NotConnected      ? A::NotConnected
                : o.kind == K::TimedOut          ? A::TimedOut
                                                 : A::Failed;
            return central::AckAnswer{kind, o.answer};
        },
        logLine);
    try {
        http.start();
    } catch (const std::exception& e) {
        logLine(e.what());
        relay.stop();
        client.stop();
        worker.stop();
        return 1;
    }
    // The port is asked of the running server, because with port 0 in HttpListen the configuration
    // does not know which one was taken.
    logLine(std::string("serving ") + (c.tlsCertFile.empty() ? "HTTP" : "HTTPS") + " on " + c.httpHost + ":"
        + std::to_string(http.port()) + (c.usersFile.empty() ? " without logins" : " with logins"));

    Wakeup stopped;
    std::atomic<bool> stopDone{false};
    std::thread stopper;
    bool ready = false;
    bool stopping = false;
    platform::WatchdogBeat beat(notifier.watchdogInterval(), platform::WatchdogBeat::Clock::now());

    for (;;) {
        // The 200 ms timeout bounds how late the loop notices what has no descriptor here: the
        // reload flag, the worker's heartbeat and readiness. poll's result is not needed, as each
        // condition is tested on every round.
        pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {stopped.fd(), POLLIN, 0}};
        ::poll(fds, 2, 200);
        if (g_reload) {
            // Cleared before the file is read, so a hang-up that arrives during the reading leads
            // to another round and is not lost.
            g_reload = 0;
            logLine("received SIGHUP: reading the users file again");
            http.reloadUsers();
        }
        if (signals.drain()) {
            // Leaves without destructors and without joining the stopper, which may be the very
            // thread that hangs.
            if (stopping) {
                logLine("received a second stop signal: exiting at once; the spool keeps what was not stored");
                std::_Exit(1);
            }
            stopping = true;
            logLine("received a stop signal: stopping intake and storing what is in hand");
            notifier.send("STOPPING=1");
            // Stopping runs on its own thread so that this loop can go on serving the watchdog and
            // notice a second signal. The client stops first so that nothing new comes in, the
            // relay after the HTTP server whose requests use it, and the worker last, to store
            // what has been taken in.
            stopper = std::thread([&] {
                client.stop();
                http.stop();
                relay.stop();
                worker.stop();
                // Set before the wake-up, so that the loop, once woken, is sure to see it.
                stopDone = true;
                stopped.wake();
            });
        }
        if (stopDone) {
            // The thread uses this function's locals and must have ended before they go;
            // destroying a std::thread that was not joined would also terminate the process.
            stopper.join();
            const central::IngestCounters n = worker.counters();
            logLine("stopped: " + std::to_string(n.stored) + " messages stored in this run, "
                + std::to_string(inbox->queued()) + " left in the spool");
            return 0;
        }
        const auto now = platform::WatchdogBeat::Clock::now();
        // The worker's loop moves its heartbeat at least once a second.
        if (beat.look(now, worker.heartbeat(), true))
            notifier.send("WATCHDOG=1");
        // Sent once, when the subscription and the database are both seen working in the same
        // round. A later loss does not take it back, and a stop that comes first suppresses it.
        if (!ready && !stopping && client.subscribed() && worker.counters().databaseOk) {
            ready = true;
            notifier.send("READY=1");
            logLine("ready: subscribed to the broker and connected to the database");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
    // service.
    std::signal(SIGPIPE, SIG_IGN);
    platform::ignoreFileSizeSignal();
    platform::OptionParser parser = centraldOptions();
    if (const auto status = parser.parse(argc, argv))
        return *status;
    if (!parser.arguments().empty())
        return parser.usageError("лишний аргумент \"" + parser.arguments().front() + "\"");
    // Made absolute before enterDirectory() is called, so that a relative name refers to the
    // directory the program was started in.
    const std::filesystem::path file = parser.isSet("--settings")
        ? std::filesystem::absolute(parser.value("--settings"))
        : std::filesystem::path(kDefaultSettings);
    if (parser.isSet("--settings") && parser.value("--settings").empty())
        return parser.usageError("параметру --settings нужно имя файла");
    if (const auto status = parser.enterDirectory())
        return *status;

    // Opened once only to learn whether it can be, so that the system's reason can be reported
    // before any setting is read.
    if (std::FILE* f = std::fopen(file.c_str(), "r"); f != nullptr) {
        std::fclose(f);
    } else {
        logLine("could not open settings file \"" + file.string() + "\": " + std::strerror(errno));
        return 1;
    }
    const platform::IniSettings settings(file);
    central::ConfigRead config = central::readCentralConfig(settings, file);
    // The file is read a second time as plain text, because readSites takes the text and not the
    // parsed settings.
    std::ifstream text(file, std::ios::binary);
    const central::SiteList sites = central::readSites(std::string(std::istreambuf_iterator<char>(text), {}));
    // Errors of both readers go into one list, so that a single run shows them all. They also hold
    // back --init-db, which is looked at only after this check.
    config.errors.insert(config.errors.end(), sites.errors.begin(), sites.errors.end());
    if (!sites.stations.empty() && config.config.siteTopic.empty())
        config.errors.push_back("[Sites] is given, but \"SiteTopic\" is not");
    if (!config.errors.empty()) {
        for (const std::string& e : config.errors)
            logLine("settings file \"" + file.string() + "\": " + e);
        return 1;
    }
    if (parser.isSet("--init-db"))
        return initDb(config.config);

    logLine(std::string("centrald ") + platform::stationVersion() + " starting: libmosquitto "
        + central::BrokerClient::libraryVersion() + ", libpq " + libpqVersion());
    return serve(config.config, sites);
}
