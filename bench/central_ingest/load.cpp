// The centre's ingest under load: simulated stations publish through a real
// broker into a running centrald, and the database says what arrived and
// when. bench/central_ingest/run.sh starts the peers and runs this.
//
//   central_ingest_load --port P --db CONNINFO [--stations N] [--seconds S] [--measure NAME=PID]...
//     every station (17 archived channels, a slot a second) publishes its
//     meta once, then every second one slot (QoS 1) and its live values
//     (QoS 0), on the second, for S seconds (defaults: 100 stations, 120 s)
//   central_ingest_load --port P --db CONNINFO --backlog SLOTS [--publish-only]
//     every station publishes slots 0 … SLOTS-1 of yesterday as fast as the
//     broker acknowledges them, and the run waits until all are stored
//   central_ingest_load --db CONNINFO --drain SLOTS [--stations N]
//     only waits for the backlog of SLOTS a station to be stored
//
// Lag is measured by polling the database every 100 ms for slots not seen
// before: poll time minus the slot's utc (the second it was published on),
// so it includes up to 100 ms of the poll's own period.
// CPU: /proc/PID/stat of each --measure process over the publishing window,
// its own time, that of its children that ended (cutime, cstime) and that of
// its descendants still running.
#include "core/channel_table.h"
#include "publish/payloads.h"

#include <libpq-fe.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

constexpr int kChannels = 17;
// Messages a station may have in the broker's hands before it waits: bounds
// the client's memory during a backlog.
constexpr long kOutstanding = 2000;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "central_ingest_load: %s\n", what.c_str());
    // Status 1 is also what a run returns when slots are missing from the database, so a script
    // tells the two apart by the message on stderr.
    std::exit(1);
}

struct Options {
    // A nonzero drain selects the waiting mode and goes before backlog. With both at 0 the
    // stations publish live for the given seconds.
    int port = 0;
    std::string db;
    int stations = 100;
    int seconds = 120;
    long backlog = 0;
    bool publishOnly = false;
    long drain = 0;
    std::vector<std::pair<std::string, pid_t>> measure;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves the loop's own i past it, so that a value is not
        // read as an option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--port") o.port = std::stoi(next());
        else if (a == "--db") o.db = next();
        else if (a == "--stations") o.stations = std::stoi(next());
        else if (a == "--seconds") o.seconds = std::stoi(next());
        else if (a == "--backlog") o.backlog = std::stol(next());
        else if (a == "--publish-only") o.publishOnly = true;
        else if (a == "--drain") o.drain = std::stol(next());
        else if (a == "--measure") {
            const std::string v = next();
            // Split at the first '=': "centrald=412" gives the name centrald and the pid 412. The
            // name only labels the output.
            const auto eq = v.find('=');
            if (eq == std::string::npos)
                die("--measure takes NAME=PID");
            o.measure.emplace_back(v.substr(0, eq), static_cast<pid_t>(std::stol(v.substr(eq + 1))));
        } else
            die("unrecognized argument: \"" + a + "\"");
    }
    // The database is needed in every mode, the broker's port in all but --drain, which does not
    // publish.
    if (o.db.empty() || (o.port <= 0 && o.drain == 0) || o.stations <= 0)
        die("usage: central_ingest_load --port P --db CONNINFO [--stations N] [--seconds S | --backlog SLOTS]");
    return o;
}

// ---- CPU of the peers ----

// Fields of /proc/PID/stat after the command: [11] utime … [14] cstime, [1] ppid.
std::vector<long long> statFields(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    // The command stands in parentheses and may itself hold spaces or ")", so the fields are
    // counted from the last one. For "12 (a) b) S 1" the rest begins at "S".
    const auto close = s.rfind(')');
    // Also the way out for a process that ended between the listing of /proc and this read: the
    // text is then empty.
    if (close == std::string::npos)
        return {};
    // Skips ") ", which makes the state letter index 0 and the parent's pid index 1.
    std::istringstream rest(s.substr(close + 2));
    std::vector<long long> f;
    std::string w;
    // The state is a letter and is stored as 0 to keep its place; dropping it would shift every
    // later index by one. Single digits are still read as numbers.
    while (rest >> w)
        f.push_back(w.size() == 1 && !std::isdigit(static_cast<unsigned char>(w[0])) ? 0 : std::atoll(w.c_str()));
    return f;
}

// Seconds of CPU of a process, its ended children and its running descendants.
double cpuSeconds(pid_t root)
{
    // One pass over /proc notes each process under its parent. The walk below then follows these
    // lists from root, since /proc/PID/stat names only the parent.
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        // Only entries made of digits alone are processes; others, such as "self" or "meminfo",
        // are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto f = statFields(std::stoi(name));
        // Index 14 has to exist. A process that has gone by now gives no fields and is left out.
        if (f.size() > 14)
            children[static_cast<pid_t>(f[1])].push_back(std::stoi(name));
    }
    long long ticks = 0;
    std::vector<pid_t> todo{root};
    bool first = true;
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        const auto f = statFields(p);
        // Only root adds the time of its ended children; a running descendant adds its own utime
        // and stime. With 300 + 100 ticks for root, 50 for its ended children and 200 for a
        // running child, the sum is 650, or 6.5 s at 100 ticks a second.
        if (f.size() > 14)
            ticks += f[11] + f[12] + (first ? f[13] + f[14] : 0);
        first = false;
        for (pid_t c : children[p])
            todo.push_back(c);
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// ---- the database ----

class Database {
public:
    // Holds one libpq connection from construction to destruction. A failed connection ends the
    // program, so the other methods can count on an open one.
    explicit Database(const std::string& conninfo) : m_conn(PQconnectdb(conninfo.c_str()))
    {
        if (PQstatus(m_conn) != CONNECTION_OK)
            die("could not connect to the database: " + std::string(PQerrorMessage(m_conn)));
    }
    ~Database() { PQfinish(m_conn); }
    // Rows of a query, every field as text.
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        PGresult* r = PQexec(m_conn, sql.c_str());
        // Only statements that return rows pass. An INSERT or another command without a result set
        // would end up in the error branch.
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            // Copied before PQclear, which frees the text that libpq points to.
            const std::string said = PQresultErrorMessage(r);
            PQclear(r);
            // Before centrald made the table there is nothing stored yet.
            if (said.find("does not exist") != std::string::npos)
                return {};
            die("could not query the database: " + said);
        }
        std::vector<std::vector<std::string>> out(static_cast<std::size_t>(PQntuples(r)));
        // A NULL field arrives as an empty string, since PQgetvalue gives "" for it.
        for (int i = 0; i < PQntuples(r); ++i)
            for (int j = 0; j < PQnfields(r); ++j)
                out[static_cast<std::size_t>(i)].emplace_back(PQgetvalue(r, i, j));
        PQclear(r);
        return out;
    }
    long long count(const std::string& sql)
    {
        const auto r = rows(sql);
        // Reads the first field of the first row. A table not made yet gives no rows and so counts
        // as 0, which lets the callers simply go on polling.
        return r.empty() ? 0 : std::atoll(r[0][0].c_str());
    }

private:
    PGconn* m_conn;
};

// ---- the stations ----

struct Station {
    std::string id;
    mosquitto* mosq = nullptr;
    // sent - done is the number of messages still with the library or the broker. The publishing
    // thread raises sent, the library's thread raises done.
    long sent = 0; // under mutex
    long done = 0;
    std::mutex mutex;
    // Notified by onPublish after each finished message; publish waits on it for room,
    // waitAcknowledged for the end.
    std::condition_variable drained;
    std::vector<float> values = std::vector<float>(kChannels);

    void publish(const std::string& topic, const std::string& payload, int qos, bool retain)
    {
        {
            // The lock is held only for the wait and not during mosquitto_publish, so that
            // onPublish can take the same mutex on the library's thread meanwhile.
            std::unique_lock lock(mutex);
            // With 2000 messages outstanding the caller blocks here until one is done. This slows
            // a backlog down to the pace of the broker.
            drained.wait(lock, [&] { return sent - done < kOutstanding; });
        }
        const int rc = mosquitto_publish(mosq, nullptr, ("station/" + id + "/" + topic).c_str(),
            static_cast<int>(payload.size()), payload.data(), qos, retain);
        if (rc != MOSQ_ERR_SUCCESS)
            die("could not publish for \"" + id + "\": " + mosquitto_strerror(rc));
        // The library reports every message done, a QoS 0 one once written.
        {
            std::lock_guard lock(mutex);
            // Counted after the call, so the callback may come first and sent - done be -1 for a
            // moment. Both are signed, so the comparison in the wait above still holds.
            ++sent;
        }
    }
    // To be called once publishing for this station is over: while sent still grows, an equal
    // count says nothing about the messages to come. Returns false when the bound runs out.
    bool waitAcknowledged(std::chrono::seconds bound)
    {
        std::unique_lock lock(mutex);
        return drained.wait_for(lock, bound, [&] { return done == sent; });
    }
};

void onPublish(mosquitto*, void* self, int)
{
    // The Station given to mosquitto_new as user data. It must stay at that address for as long as
    // the client's thread runs.
    auto* s = static_cast<Station*>(self);
    {
        std::lock_guard lock(s->mutex);
        ++s->done;
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    s->drained.notify_all();
}

std::vector<core::ChannelDescription> channels()
{
    std::vector<core::ChannelDescription> out;
    for (int i = 0; i < kChannels; ++i) {
        core::ChannelDescription d;
        d.code = "P" + std::to_string(i + 1);
        d.name = "Давление " + d.code;
        d.unit = "кПа";
        // The same upper end as the clamp on the simulated values, which stay within 0 and 1000.
        d.scaleHigh = 1000;
        d.techLow = 100;
        d.techHigh = 900;
        d.alarmLow = 50;
        d.alarmHigh = 950;
        d.measured = 1;
        d.archived = 1;
        d.decimals = 1;
        d.kind = 'a';
        out.push_back(d);
    }
    return out;
}

platform::ZonedDateTime zonedAt(std::int64_t utc)
{
    // Uses the time zone of the machine this runs on, so the dates and slot numbers sent follow
    // its local time.
    const std::time_t t = static_cast<std::time_t>(utc);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    platform::LocalDateTime l;
    // tm counts years from 1900 and months from 0: 126 and 0 stand for January 2026.
    l.year = tm.tm_year + 1900;
    l.month = tm.tm_mon + 1;
    l.day = tm.tm_mday;
    l.dayOfWeek = tm.tm_wday;
    l.hour = tm.tm_hour;
    l.minute = tm.tm_min;
    l.second = tm.tm_sec;
    // The instant is passed on in milliseconds, while the callers here count in seconds.
    return {l, utc * 1000};
}

double percentile(std::vector<double> v, double p)
{
    // Without any samples the result is NAN, which shows in the printed line as such.
    if (v.empty())
        return NAN;
    // Sorts its own copy, so the caller's samples keep their order. No interpolation: p = 0.5 of
    // ten samples takes index 5, the sixth smallest, and the bound keeps p = 1 on the last one.
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Wall-clock time rather than a steady clock, because it is subtracted from a slot's utc and both
// have to count from the same epoch.
double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    Database db(o.db);
    const long perStation = o.drain ? o.drain : o.backlog;
    const archive::CivilDate yesterday = archive::dateOf(zonedAt(std::time(nullptr) - 86400).local);
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", yesterday.year, yesterday.month, yesterday.day);
    // Counts every row of that day, whichever station it belongs to. Slots stored for yesterday
    // before the run would count as progress, so the table should hold none.
    auto storedBacklog = [&] { return db.count(std::string("SELECT count(*) FROM slots WHERE day = '") + day + "'"); };

    // Waits for the backlog to be stored; the rate as a multiple of real time
    // (a station makes one slot a second).
    auto drain = [&](double since) {
        // For 100 stations with 3600 slots each, 360 000 rows are expected.
        const long long total = static_cast<long long>(o.stations) * perStation;
        long long stored = storedBacklog(), last = stored;
        // Gives up after a minute without progress, counted from now: the
        // publishing alone may take longer than that.
        double lastChange = std::max(since, now());
        // Ends when all rows are there or when the count has stood still for 60 s, so a slow
        // centre can take as long as it needs while it makes progress.
        while (stored < total && now() - lastChange < 60) {
            std::this_thread::sleep_for(1s);
            stored = storedBacklog();
            if (stored != last)
                lastChange = now(), last = stored;
        }
        // Measured up to the last change, so the idle minute before giving up does not lower the
        // rate. The floor of 1 ms keeps the division valid when everything was stored before the
        // wait began.
        const double took = std::max(lastChange - since, 1e-3);
        // 360 000 slots in 60 s are 6000 slots/s; over 100 stations that is 60 slots a second
        // each, or 60× real time.
        std::printf("backlog stored: %lld of %lld slots in %.1f s: %.0f slots/s, %.0f× real time for %d stations\n",
            stored, total, took, static_cast<double>(stored) / took,
            static_cast<double>(stored) / took / o.stations, o.stations);
        return stored == total ? 0 : 1;
    };
    // Leaves before the MQTT library is initialised, so there is nothing to clean up.
    if (o.drain)
        return drain(now());

    mosquitto_lib_init();
    core::ChannelTable table;
    table.load(channels(), 1);
    const auto columns = publish::archivedColumns(table);
    std::vector<std::unique_ptr<Station>> stations;
    // The fixed seed gives the live run the same sequence of steps each time.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> step(-0.5f, 0.5f);
    for (int i = 0; i < o.stations; ++i) {
        // On the heap, because the client keeps a pointer to the Station and the vector may move
        // its elements as it grows.
        auto s = std::make_unique<Station>();
        char id[16];
        std::snprintf(id, sizeof id, "load%03d", i + 1);
        s->id = id;
        // Channels start 40 apart, from 100 for the first to 740 for the seventeenth.
        for (int c = 0; c < kChannels; ++c)
            s->values[static_cast<std::size_t>(c)] = 100.0f + 40.0f * static_cast<float>(c);
        // Each client needs an id of its own: a broker drops the earlier connection when another
        // arrives with the same one.
        s->mosq = mosquitto_new(("central-ingest-" + s->id).c_str(), true, s.get());
        if (!s->mosq)
            die("could not make an MQTT client");
        // Lets up to 200 QoS 1 messages be in flight to the broker; the rest, up to kOutstanding,
        // queue in the library.
        mosquitto_int_option(s->mosq, MOSQ_OPT_SEND_MAXIMUM, 200);
        mosquitto_publish_callback_set(s->mosq, onPublish);
        if (const int rc = mosquitto_connect(s->mosq, "127.0.0.1", o.port, 30); rc != MOSQ_ERR_SUCCESS)
            die("could not connect to the broker: " + std::string(mosquitto_strerror(rc)));
        // Starts a network thread for this client, which also runs onPublish. The callback is
        // therefore set beforehand.
        mosquitto_loop_start(s->mosq);
        stations.push_back(std::move(s));
    }
    const int offset = zonedAt(std::time(nullptr)).utcOffset();
    // Sent before any slot. Retained, so that a subscriber that connects later still gets the
    // description of the channels.
    for (auto& s : stations)
        s->publish("meta", publish::metaPayload(table, s->id, 1, offset, std::nullopt), 1, true);

    // Draws from the one generator above, so it is for the main thread only; the backlog's threads
    // have generators of their own.
    auto advance = [&](Station& s) {
        for (float& v : s.values)
            v = std::clamp(v + step(random), 0.0f, 1000.0f);
    };
    // One figure per --measure, in the order given, so that index i means the same process before
    // and after.
    auto measureCpu = [&] {
        std::vector<double> out;
        for (const auto& [name, pid] : o.measure)
            out.push_back(cpuSeconds(pid));
        return out;
    };

    int status = 0;
    if (o.backlog) {
        // The UTC second of yesterday's local midnight: at 10:00 the moment 24 hours ago is 36 000
        // s past it. Slot n is then sent with midnight + n.
        const std::int64_t midnight = std::int64_t(std::time(nullptr)) - 86400
            - zonedAt(std::time(nullptr) - 86400).local.secondsOfDay();
        const double start = now();
        const auto cpuBefore = measureCpu();
        std::vector<std::thread> publishers;
        // One thread per station. The pointer is captured by value because s refers to another
        // element by the time the thread runs.
        for (auto& s : stations)
            publishers.emplace_back([&, st = s.get()] {
                // Seeded from the id, so a station's values do not depend on how the threads are
                // scheduled.
                std::mt19937 r(std::hash<std::string>{}(st->id));
                std::uniform_real_distribution<float> d(-0.5f, 0.5f);
                for (long slot = 0; slot < o.backlog; ++slot) {
                    for (float& v : st->values)
                        v = std::clamp(v + d(r), 0.0f, 1000.0f);
                    st->publish("values",
                        publish::valuesPayload(columns, yesterday, slot, 1, st->values, midnight + slot), 1, false);
                }
            });
        // All threads have to finish first: only then is each station's sent count final and the
        // wait below meaningful.
        for (auto& t : publishers)
            t.join();
        for (auto& s : stations)
            if (!s->waitAcknowledged(600s))
                die("the broker did not acknowledge every slot of \"" + s->id + "\"");
        // Taken after the last acknowledgement, so the rate is that of the broker accepting
        // messages, not of handing them to the library.
        const double published = now() - start;
        std::printf("backlog published: %ld slots × %d stations in %.1f s (%.0f messages/s)\n", o.backlog,
            o.stations, published, static_cast<double>(o.backlog) * o.stations / published);
        // With --publish-only the slots are left for a later run with --drain to wait for.
        if (!o.publishOnly) {
            // Counted from the start of publishing, as the centre may store slots while others are
            // still being sent.
            status = drain(start);
            const auto cpuAfter = measureCpu();
            // The CPU spent is spread over every slot of the run: 36 s for 360 000 slots is 100 µs
            // a slot.
            for (std::size_t i = 0; i < o.measure.size(); ++i)
                std::printf("CPU of %s: %.1f s, %.1f µs a slot\n", o.measure[i].first.c_str(),
                    cpuAfter[i] - cpuBefore[i],
                    1e6 * (cpuAfter[i] - cpuBefore[i]) / (static_cast<double>(o.backlog) * o.stations));
        }
    } else {
        // The poller: new slots since the start, by their utc.
        std::mutex lagMutex;
        std::vector<double> lags;
        // For each utc, the number of slots whose lag has been recorded, so that the next poll
        // adds only the newcomers.
        std::map<std::int64_t, long long> seen;
        std::atomic<bool> polling{true};
        // Two seconds ahead, which leaves the poller time to connect before the first slot is due.
        const std::int64_t first = std::int64_t(std::time(nullptr)) + 2;
        std::thread poller([&] {
            // A connection of its own, since two threads must not use one libpq connection at the
            // same time.
            Database pollDb(o.db);
            while (polling) {
                // Looks back 120 s at most, which keeps the query small in a long run. A slot
                // stored later than that gives no lag, though it still counts as stored.
                const auto rows = pollDb.rows("SELECT utc, count(*) FROM slots WHERE utc >= "
                    + std::to_string(first) + " AND utc > extract(epoch FROM now())::bigint - 120 GROUP BY utc");
                // Taken once the answer is in and used for all of its rows.
                const double t = now();
                std::lock_guard lock(lagMutex);
                for (const auto& r : rows) {
                    const std::int64_t utc = std::atoll(r[0].c_str());
                    const long long n = std::atoll(r[1].c_str());
                    // If 40 slots of a second were seen before and 100 are there now, 60 lags of
                    // the same length are added. A utc met for the first time starts at 0.
                    for (long long k = seen[utc]; k < n; ++k)
                        lags.push_back(t - static_cast<double>(utc));
                    seen[utc] = std::max(seen[utc], n);
                }
                std::this_thread::sleep_for(100ms);
            }
        });
        std::this_thread::sleep_until(Clock::time_point(std::chrono::seconds(first)));
        const auto cpuBefore = measureCpu();
        long published = 0;
        for (int k = 0; k < o.seconds; ++k) {
            const std::int64_t utc = first + k;
            // Each second has an absolute due time, so a slow round does not push back the later
            // ones. When the loop is behind, the sleep returns at once and the delay shows up in
            // the lag.
            std::this_thread::sleep_until(Clock::time_point(std::chrono::seconds(utc)));
            const platform::ZonedDateTime at = zonedAt(utc);
            const archive::CivilDate date = archive::dateOf(at.local);
            for (auto& s : stations) {
                advance(*s);
                // livePayload takes its values from the table, which all stations share, so it is
                // filled anew for each one before its payload is made.
                for (int c = 0; c < kChannels; ++c)
                    table.at(c).value = s->values[static_cast<std::size_t>(c)];
                // At a slot a second the slot number is the second of the local day; after
                // midnight both the date and the number start afresh.
                s->publish("values",
                    publish::valuesPayload(columns, date, at.local.secondsOfDay(), 1, s->values, utc), 1, false);
                s->publish("live", publish::livePayload(at, table), 0, false);
                // Counts the archived slots only: live messages are not looked for in the
                // database.
                ++published;
            }
        }
        // Taken before the waits below, so that the time spent on late acknowledgements and
        // storing is not charged to the publishing window.
        const auto cpuAfter = measureCpu();
        for (auto& s : stations)
            if (!s->waitAcknowledged(60s))
                die("the broker did not acknowledge every slot of \"" + s->id + "\"");
        // BETWEEN includes both ends: 120 seconds run from first to first + 119.
        const std::int64_t last = first + o.seconds - 1;
        const std::string countSql = "SELECT count(*) FROM slots WHERE utc BETWEEN " + std::to_string(first)
            + " AND " + std::to_string(last);
        // Gives the centre up to 30 s (300 × 100 ms) to store what is still on its way. The poller
        // goes on meanwhile and records those lags too.
        for (int k = 0; k < 300 && db.count(countSql) < published; ++k)
            std::this_thread::sleep_for(100ms);
        polling = false;
        // The poller ends after its current round. Once it is joined, lags can be read without
        // lagMutex.
        poller.join();
        const long long stored = db.count(countSql);
        std::printf("stations %d × %d channels, %d s\n", o.stations, kChannels, o.seconds);
        std::printf("slots published (acknowledged by the broker): %ld\n", published);
        std::printf("slots stored: %lld\n", stored);
        std::printf("ingest lag (database polled every 100 ms; poll time − slot utc): p50 %.2f s, p99 %.2f s, "
                    "%zu slots\n", percentile(lags, 0.5), percentile(lags, 0.99), lags.size());
        for (std::size_t i = 0; i < o.measure.size(); ++i) {
            // 12 s of CPU in a 120 s run are 10 % of one core; with 50 stations they count as 24 s
            // per 100.
            const double cpu = cpuAfter[i] - cpuBefore[i];
            std::printf("CPU of %s: %.2f s in %d s: %.2f s per 100 stations, %.2f %% of one core\n",
                o.measure[i].first.c_str(), cpu, o.seconds, cpu * 100.0 / o.stations, 100.0 * cpu / o.seconds);
        }
        // Demands the exact number: rows from another source in the same seconds fail the run just
        // as missing ones do.
        status = stored == published ? 0 : 1;
    }
    for (auto& s : stations) {
        // The order matters: loop_stop without force waits for the network thread, which ends only
        // after the disconnect, and the client may be destroyed only when that thread is gone.
        mosquitto_disconnect(s->mosq);
        mosquitto_loop_stop(s->mosq, false);
        mosquitto_destroy(s->mosq);
    }
    mosquitto_lib_cleanup();
    return status;
}
