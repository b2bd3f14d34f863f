// The store writer's pace on a private PostgreSQL cluster with fsync on, as
// in a real centre:
//   1. a fleet at work: every second one batch holding one slot of each
//      station (17 channels), for the given simulated seconds;
//   2. a back-fill: one station's whole day at one second, in batches of
//      1000 slots;
//   3. the size of that station-day raw and compacted, and the compaction's
//      time per hour;
//   4. the read of one channel-day from its 24 hours rows.
// Prints one line a figure.
#include "central/schema.h"
#include "central/store_writer.h"
#include "testing/postgres_cluster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using central::Day;
using Batch = std::vector<central::StoreWriter::Incoming>;

constexpr int channels = 17;
constexpr int offset = 3 * 3600;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Slots are seconds from local midnight, so the station's offset is taken off to reach UTC: slot 0
// of 4 January gives 21:00:00 UTC on 3 January, and slot 36000 gives 07:00:00 UTC on the 4th.
std::int64_t utcOf(Day d, std::int64_t slot)
{
    using namespace std::chrono;
    const sys_days days = year_month_day(year(d.year), month(static_cast<unsigned>(d.month)),
        day(static_cast<unsigned>(d.day)));
    return days.time_since_epoch().count() * 86400LL + slot - offset;
}

// Yields TE1, P2, TE3 and so on to TE17. The read at the end of main asks for TE1, so that code
// has to stay in the list.
std::vector<std::string> codes()
{
    std::vector<std::string> out;
    for (int i = 0; i < channels; ++i)
        out.push_back((i % 2 == 0 ? "TE" : "P") + std::to_string(i + 1));
    return out;
}

// Gives the same description twice, as filled fields and as JSON text. The two must agree:
// "+03:00" in the text is the 10800 seconds of utcOffset, and a change to one side needs the same
// change on the other.
central::MetaMessage meta(const std::string& station)
{
    central::MetaMessage m;
    m.period = 1;
    m.utcOffset = offset;
    m.zone = "Europe/Moscow";
    std::string payload = "{\"station\":\"" + station + "\",\"period\":1,\"utcOffset\":\"+03:00\",\"channels\":[";
    int index = 0;
    for (const std::string& code : codes()) {
        central::ChannelInfo c;
        c.index = index;
        c.code = code;
        c.archived = true;
        m.channels.push_back(c);
        payload += (index > 0 ? "," : "") + std::string("{\"index\":") + std::to_string(index) + ",\"code\":\"" + code
            + "\",\"unit\":\"°C\",\"scaleLow\":0,\"scaleHigh\":150,\"archived\":true}";
        ++index;
    }
    m.payload = payload + "]}";
    return m;
}

// Slowly wandering values, one in fifty missing.
struct Signal {
    // The fixed seed makes runs repeatable; the fleet's signals are reseeded in main by station
    // number.
    std::mt19937 random{42};
    std::vector<float> level = std::vector<float>(channels, 50.f);
    std::vector<std::optional<float>> next()
    {
        std::normal_distribution<float> step(0.f, 0.2f);
        std::uniform_int_distribution<int> gap(0, 49);
        std::vector<std::optional<float>> out;
        // The walk goes on from the unrounded level, and only the value handed out is rounded to
        // one decimal (50.04 goes out as 50.0). Rounding the level itself would swallow steps
        // below 0.05. A missing value still moves its level.
        for (float& l : level) {
            l += step(random);
            out.push_back(gap(random) == 0 ? std::nullopt : std::optional<float>(std::round(l * 10.f) / 10.f));
        }
        return out;
    }
};

// Codes and values are matched by index, both in channel order. Each call moves the signal on by
// one step, so slots are to be asked for in time order.
central::ValuesMessage values(Day d, int slot, Signal& signal)
{
    central::ValuesMessage m;
    m.day = d;
    m.slot = slot;
    m.utc = utcOf(d, slot);
    m.codes = codes();
    m.values = signal.next();
    return m;
}

// Times of the batches in milliseconds. print sorts them in place, which loses their order, and
// needs at least one sample.
struct Stats {
    std::vector<double> samples;
    void print(const char* what, double rowsPerSample)
    {
        std::sort(samples.begin(), samples.end());
        double sum = 0;
        for (double s : samples)
            sum += s;
        const double mean = sum / samples.size();
        // With 120 samples the median is the sorted element 60 and p95 element 114. The rate comes
        // from the mean: 100 rows in a mean of 5 ms are 20000 rows/s.
        std::printf("%s: %zu batches, ms per batch mean %.2f, median %.2f, p95 %.2f, max %.2f; %.0f rows/s\n", what,
            samples.size(), mean, samples[samples.size() / 2], samples[samples.size() * 95 / 100], samples.back(),
            rowsPerSample / (mean / 1000.0));
    }
};

// First field of the first row, copied into a string because the result it is read from ends with
// this statement.
std::string one(central::db::Connection& c, const std::string& sql)
{
    return std::string(c.exec(sql).field(0, 0));
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const int stations = argc > 2 ? std::atoi(argv[2]) : 100;

    testing_peers::PostgresCluster cluster;
    if (!cluster.start()) {
        std::fprintf(stderr, "could not start the cluster: %s\n", cluster.log().c_str());
        return 1;
    }
    cluster.execute("CREATE DATABASE bench");
    // The database must exist before this call, and the tables before the writer's connection is
    // checked below.
    central::initDatabase(cluster.connection("bench"), cluster.connection("bench", "central_ingest"),
        cluster.connection("bench", "central_web"));
    central::db::Connection connection(cluster.connection("bench", "central_ingest"));
    central::checkStore(connection);
    central::StoreWriter writer(connection);

    const Day today{2027, 1, 4};
    const Day yesterday{2027, 1, 3};
    Batch batch;
    for (int s = 0; s < stations; ++s)
        batch.push_back({"k" + std::to_string(s), meta("k" + std::to_string(s)), 0});
    // The stations are announced before the timing begins, so the live samples hold values
    // messages only.
    writer.write(batch);

    // 1. The fleet at work.
    std::vector<Signal> signals(stations);
    for (int s = 0; s < stations; ++s)
        signals[s].random.seed(s);
    Stats live;
    for (int t = 0; t < seconds; ++t) {
        batch.clear();
        for (int s = 0; s < stations; ++s)
            batch.push_back({"k" + std::to_string(s), values(today, 36000 + t, signals[s]), 0});
        // The clock starts once the batch is built, which keeps the making of the signals out of
        // the figure.
        const auto start = Clock::now();
        writer.write(batch);
        live.samples.push_back(ms(Clock::now() - start));
    }
    char what[128];
    std::snprintf(what, sizeof what, "fleet of %d stations x %d channels, one slot each a batch", stations, channels);
    live.print(what, stations);

    const auto compactAll = [&] {
        int hours = 0;
        // Repeats until a call finds nothing more to compact, and returns the sum of the calls'
        // counts.
        for (int n; (n = writer.compact(std::chrono::seconds(0), 500)) > 0;)
            hours += n;
        return hours;
    };
    // The fleet's hours compacted now, apart from the back-filled day's.
    compactAll();

    // 2. One station's day back-filled.
    writer.write({{"b1", meta("b1"), 0}});
    Signal signal;
    Stats backlog;
    // A day has 86401 slots, 0 to 86400, the last being the midnight that ends it. That makes 87
    // batches: 86 of 1000 and one of 401.
    for (int first = 0; first <= 86400; first += 1000) {
        batch.clear();
        for (int slot = first; slot < std::min(first + 1000, 86401); ++slot)
            batch.push_back({"b1", values(yesterday, slot, signal), 0});
        const auto start = Clock::now();
        writer.write(batch);
        backlog.samples.push_back(ms(Clock::now() - start));
    }
    backlog.print("back-fill of one station-day at 1 s, 1000 slots a batch", 1000);

    // 3. Sizes and compaction.
    const double hoursBefore = std::stod(one(connection, "SELECT pg_total_relation_size('hours_202701')"));
    const auto start = Clock::now();
    const int compacted = compactAll();
    const double compactMs = ms(Clock::now() - start);
    // VACUUM cannot run inside a transaction block, so each table gets a call of its own, after
    // the compaction's time has been taken.
    connection.script("VACUUM ANALYZE slots_20270103");
    connection.script("VACUUM ANALYZE hours_202701");
    const double raw = std::stod(one(connection, "SELECT pg_total_relation_size('slots_20270103')"));
    const double hours = std::stod(one(connection, "SELECT pg_total_relation_size('hours_202701')")) - hoursBefore;
    // The divisor is at least 1, so a run that compacted nothing does not divide by zero.
    std::printf("compaction: %d hours of 3600 slots x %d channels in %.0f ms, %.1f ms an hour\n", compacted, channels,
        compactMs, compactMs / std::max(compacted, 1));
    std::printf("one station-day (86401 slots x %d channels): raw %.2f MB, compacted %.2f MB\n", channels,
        raw / 1048576.0, hours / 1048576.0);

    // 4. One channel-day read back: the 24 hours rows, as text and as binary.
    const std::string id = one(connection, "SELECT id FROM stations WHERE mqtt_id = 'b1'");
    const std::string sql = "SELECT hour, period, first_slot, first_utc, vals FROM hours"
                            " WHERE station_id = $1 AND day = '2027-01-03' AND code = 'TE1' ORDER BY hour";
    for (const bool binary : {false, true}) {
        std::vector<double> reads;
        std::size_t bytes = 0;
        for (int i = 0; i < 30; ++i) {
            const auto s = Clock::now();
            const central::db::Result r = connection.exec(sql, {id}, binary);
            reads.push_back(ms(Clock::now() - s));
            // Reset for each read, so the printed size is that of one read and not of all 30. The
            // summing lies outside the measured time.
            bytes = 0;
            for (int row = 0; row < r.rows(); ++row)
                bytes += r.field(row, 4).size();
        }
        std::sort(reads.begin(), reads.end());
        std::printf("one channel-day from its 24 hours rows (%s, %zu bytes of values): median %.2f ms, max %.2f ms\n",
            binary ? "binary" : "text", bytes, reads[reads.size() / 2], reads.back());
    }
    cluster.stop();
    return 0;
}
