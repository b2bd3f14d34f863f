// The centre with its real engines: a private PostgreSQL cluster, a
// mosquitto broker keeping sessions, centrald, and a station (orvellod on its
// signal generator) publishing. Whatever is restarted on the way, what the
// centre serves of a day is what the station's day file holds.
#include "formats/day_file.h"
#include "testing/child_process.h"
#include "testing/mosquitto_broker.h"
#include "testing/postgres_cluster.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>


#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::eventually;

// Compares three records of the same slots: the station's .arh day files, the rows of the slots
// table and centrald's answers over HTTP. Centre and Station write their settings once and start
// their program on them again after a stop or kill, so a restart finds the same configuration.
// writtenSlots and storedSlots reduce files and rows to comparable sets of date and slot; the
// values are then checked column by column through /api/day. The files are read after the
// station's last stop, and decoding them needs the number of archived channels, which comes from
// /api/stations.
std::string fileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A day file of the station as the centre should serve it: its slots in
// order, each column's value, NaN where the slot holds no value.
struct StationDay {
    fs::path file;
    std::string date; // YYYY-MM-DD
    int columns = 0;
    std::int64_t slots = 0;
    std::vector<float> values; // slot after slot
    std::set<std::int64_t> written;
};

// columns has to be the number of archived channels, since the slot count is worked out from it.
// The directory is listed in no fixed order, so the days are not sorted.
std::vector<StationDay> dayFilesOf(const fs::path& dir, int columns)
{
    std::vector<StationDay> days;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".arh")
            continue;
        const std::string bytes = fileBytes(entry.path());
        StationDay d;
        d.file = entry.path();
        d.columns = columns;
        const auto first = formats::valueOffset(columns, 0, 0);
        // The slot count follows from the file's length: with 3 columns a slot takes 12 bytes, so
        // 120 bytes from the first value on hold 10 slots, and the division drops an incomplete
        // last slot.
        d.slots = static_cast<std::int64_t>((bytes.size() - first) / (4 * static_cast<std::size_t>(columns)));
        d.values.resize(static_cast<std::size_t>(d.slots * columns));
        formats::decodeFloats(reinterpret_cast<const std::uint8_t*>(bytes.data()) + first, d.values);
        for (std::int64_t s = 0; s < d.slots; ++s) {
            bool any = false;
            for (int j = 0; j < columns; ++j) {
                float& v = d.values[static_cast<std::size_t>(s * columns + j)];
                // The marker becomes NaN, the form in which the test expects /api/day to serve an
                // empty value. A slot with markers in all its columns stays out of written.
                if (v == formats::kNoValueMarker)
                    v = std::nanf("");
                else
                    any = true;
            }
            if (any)
                d.written.insert(s);
        }
        // "DDMM.arh" of this year: the test runs within one day or two.
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        char date[16];
        // The name holds the day, then the month: 0903.arh read in 2027 becomes 2027-03-09, the
        // form of day::text in storedSlots and of the day parameter in the requests.
        std::snprintf(date, sizeof date, "%04d-%s-%s", t.tm_year + 1900, name.substr(2, 2).c_str(),
            name.substr(0, 2).c_str());
        d.date = date;
        days.push_back(std::move(d));
    }
    return days;
}

class Centre {
public:
    // The port is chosen once, so a client finds centrald at the same place after a restart. The
    // temporary stream closes at the end of its statement, so the file is complete before initDb
    // or start uses it.
    Centre(const testing_peers::PostgresCluster& pg, const testing_peers::MosquittoBroker& broker, const fs::path& dir)
        : m_dir(dir)
        , m_httpPort(testing_support::freeLoopbackPort())
    {
        std::ofstream(dir / "centrald.ini")
            << "[Settings]\nBrokerHost=127.0.0.1\nBrokerPort=" << broker.port() << "\nClientId=centre-e2e\n"
            << "WriteConnection=" << pg.connection("central", "central_ingest") << "\n"
            << "ReadConnection=" << pg.connection("central", "central_web") << "\n"
            << "InitConnection=" << pg.connection("central", "postgres") << "\n"
            << "HttpListen=127.0.0.1:" << m_httpPort << "\nSpoolDir=" << (dir / "spool").string() << "\n"
            << "StaleSeconds=5\n";
    }

    int initDb() const
    {
        ChildProcess init({CENTRALD_PATH, "--settings", (m_dir / "centrald.ini").string(), "--init-db"},
            m_dir / "init.err");
        return init.wait(60s).value_or(-1);
    }
    void start()
    {
        // A log file per run keeps what a killed run wrote and lets log() join the runs in order.
        m_process = std::make_unique<ChildProcess>(
            std::vector<std::string>{CENTRALD_PATH, "--settings", (m_dir / "centrald.ini").string()},
            m_dir / ("centrald-" + std::to_string(++m_runs) + ".err"));
    }
    // SIGKILL leaves centrald no chance to finish its work before stop() is called. The :: is
    // needed because the member named kill hides the system call inside the class.
    void kill()
    {
        ::kill(m_process->pid(), SIGKILL);
        m_process->stop();
    }
    void stop() { m_process->stop(30s); }
    std::string log() const
    {
        std::string all;
        for (int i = 1; i <= m_runs; ++i)
            all += fileBytes(m_dir / ("centrald-" + std::to_string(i) + ".err"));
        return all;
    }
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", m_httpPort);
        c.set_read_timeout(10, 0);
        return c;
    }

private:
    fs::path m_dir;
    int m_httpPort;
    int m_runs = 0;
    std::unique_ptr<ChildProcess> m_process;
};

class Station {
public:
    // The directory must not hold the two demo files yet, as copy_file without options throws when
    // its target exists. T_period=1 gives one slot a second, which the day comparison relies on.
    Station(const fs::path& dir, int brokerPort)
        : m_dir(dir)
    {
        fs::create_directories(dir);
        for (const char* f : {"chanel.bas", "display.dat"})
            fs::copy_file(fs::path(DEMO_DIR) / f, dir / f);
        std::ofstream(dir / "orvello.ini") << "[Settings]\nStart_ON=1\nT_period=1\nSource=\n"
                                           << "MqttHost=127.0.0.1\nMqttPort=" << brokerPort
                                           << "\nMqttStation=e2e\nMqttStationName=Котельная e2e\n";
    }
    void start()
    {
        m_process = std::make_unique<ChildProcess>(
            std::vector<std::string>{ORVELLOD_PATH, "--settings", (m_dir / "orvello.ini").string()},
            m_dir / ("orvellod-" + std::to_string(++m_runs) + ".err"), m_dir);
    }
    void stop() { m_process->stop(20s); }

private:
    fs::path m_dir;
    int m_runs = 0;
    std::unique_ptr<ChildProcess> m_process;
};

std::set<std::pair<std::string, std::int64_t>> storedSlots(const testing_peers::PostgresCluster& pg)
{
    std::set<std::pair<std::string, std::int64_t>> stored;
    // string_agg gives NULL over no rows; coalesce turns that into an empty string, for which the
    // loop adds nothing. Otherwise the text reads like "2027-03-09 5,2027-03-09 6", and each item
    // is split at its blank.
    const std::string rows = pg.query(
        "SELECT coalesce(string_agg(s.day::text || ' ' || s.slot::text, ',' ORDER BY s.day, s.slot), '') "
        "FROM slots s JOIN stations st ON st.id = s.station_id WHERE st.mqtt_id = 'e2e'",
        "central");
    std::stringstream in(rows);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto blank = item.find(' ');
        stored.emplace(item.substr(0, blank), std::stoll(item.substr(blank + 1)));
    }
    return stored;
}

std::set<std::pair<std::string, std::int64_t>> writtenSlots(const std::vector<StationDay>& days)
{
    std::set<std::pair<std::string, std::int64_t>> written;
    for (const StationDay& d : days)
        for (const std::int64_t s : d.written)
            written.emplace(d.date, s);
    return written;
}

// Both directions are listed, but the test fails on the second alone, since a slot sent with no
// value is stored yet not counted as written.
std::string describeDifference(const std::set<std::pair<std::string, std::int64_t>>& stored,
    const std::set<std::pair<std::string, std::int64_t>>& written)
{
    std::string out = "stored, not in the day file:";
    for (const auto& s : stored)
        if (!written.count(s))
            out += " " + s.first + "/" + std::to_string(s.second);
    out += "\nin the day file, not stored:";
    for (const auto& w : written)
        if (!stored.count(w))
            out += " " + w.first + "/" + std::to_string(w.second);
    return out + "\n";
}

// The demo's archived channels, in column order.
std::vector<std::string> archivedCodes(httplib::Client& http)
{
    // Stays empty when the request fails, the status is not 200 or the station's meta is not there
    // yet. The test stops on an empty list, before dayFilesOf would divide by zero columns.
    std::vector<std::string> codes;
    const auto r = http.Get("/api/stations");
    if (!r || r->status != 200)
        return codes;
    const auto list = nlohmann::json::parse(r->body);
    for (const auto& st : list)
        if (st["id"] == "e2e" && st["meta"].is_object())
            for (const auto& c : st["meta"]["channels"])
                if (c["archived"].get<bool>())
                    codes.push_back(c["code"].get<std::string>());
    return codes;
}

} // namespace

TEST(CentreEndToEnd, ServesEachDayAsTheStationsDayFileHoldsItThroughRestarts)
{
    // Declared before the broker, centre and station, so that on leaving the test their objects
    // are destroyed before the cluster they use.
    testing_peers::PostgresCluster pg;
    ASSERT_TRUE(pg.start()) << pg.log();
    pg.execute("CREATE DATABASE central");
    testing_peers::MosquittoBroker broker({.persistent = true});
    ASSERT_TRUE(broker.start());
    const testing_support::ScratchDir scratch("centre-e2e");
    Centre centre(pg, broker, scratch.path());
    ASSERT_EQ(centre.initDb(), 0) << fileBytes(scratch.path() / "init.err");
    // A second --init-db finds nothing to do and says so.
    ASSERT_EQ(centre.initDb(), 0) << fileBytes(scratch.path() / "init.err");
    centre.start();

    const fs::path stationDir = scratch.path() / "station";
    Station station(stationDir, broker.port());
    station.start();
    // Counts the station's rows in total, so after a restart the caller adds 3 to a fresh count:
    // with 9 rows stored it waits for 12, which shows that storing goes on again.
    const auto storedAtLeast = [&](std::size_t n) {
        return eventually([&] { return storedSlots(pg).size() >= n; }, 60s);
    };
    ASSERT_TRUE(storedAtLeast(3)) << centre.log();

    // The broker restarted: the station and the centre come back to it.
    broker.stop();
    // The station keeps running without a broker for these seconds; whatever it writes to its day
    // file meanwhile is asked for in the final comparison too.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(broker.start());
    std::size_t before = storedSlots(pg).size();
    ASSERT_TRUE(storedAtLeast(before + 3)) << centre.log();

    // The centre killed while it takes slots in, then started again.
    centre.kill();
    std::this_thread::sleep_for(2s);
    centre.start();
    // Taken after the new start, so rows beyond this count can only have been stored by the second
    // run.
    before = storedSlots(pg).size();
    ASSERT_TRUE(storedAtLeast(before + 3)) << centre.log();

    // The station stopped (a gap in its day file), started again, and
    // stopped once more while it may still be sending what it had not.
    station.stop();
    std::this_thread::sleep_for(3s);
    station.start();
    std::this_thread::sleep_for(4s);
    station.stop();

    httplib::Client http = centre.client();
    const std::vector<std::string> codes = archivedCodes(http);
    ASSERT_FALSE(codes.empty());
    // The station is stopped for good by now, so its files no longer change. The order of codes is
    // taken as the order of the columns.
    const auto days = dayFilesOf(stationDir, static_cast<int>(codes.size()));
    ASSERT_FALSE(days.empty());
    const auto written = writtenSlots(days);
    // Every slot that holds a value is stored; a slot the station sent with
    // no value at all (its first, before the first poll) is stored too, and
    // the day's comparison below finds it empty as the file has it.
    const auto holdsAllWritten = [&] {
        // std::includes needs both ranges sorted, which iterating a std::set gives.
        const auto stored = storedSlots(pg);
        return std::includes(stored.begin(), stored.end(), written.begin(), written.end());
    };
    EXPECT_TRUE(eventually(holdsAllWritten, 60s))
        << "stored " << storedSlots(pg).size() << ", written " << written.size() << "\n"
        << describeDifference(storedSlots(pg), written) << centre.log();
    for (const StationDay& d : days) {
        for (int j = 0; j < d.columns; ++j) {
            const auto r = http.Get(("/api/day?station=e2e&code=" + codes[static_cast<std::size_t>(j)] + "&day=" + d.date).c_str());
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200) << r->body;
            EXPECT_EQ(r->get_header_value("X-Period"), "1");
            // One float for each second from 0 to 86400, both ends included: 86401 values, 345604
            // bytes. The size is checked before the loop because memcpy reads straight from the
            // body.
            ASSERT_EQ(r->body.size(), 4u * 86401u);
            std::size_t differ = 0;
            for (std::int64_t s = 0; s < d.slots; ++s) {
                float got;
                std::memcpy(&got, r->body.data() + 4 * s, 4);
                const float want = d.values[static_cast<std::size_t>(s * d.columns + j)];
                // NaN is unequal to itself, so empty values need isnan on both sides. A value
                // served where the file has none counts as a difference, and so does the reverse.
                if (!(std::isnan(want) ? std::isnan(got) : got == want))
                    ++differ;
            }
            EXPECT_EQ(differ, 0u) << codes[static_cast<std::size_t>(j)] << " on " << d.date;
        }
        // The day's table as Arkivo makes it from the day file.
        const fs::path table = scratch.path() / ("table-" + d.date + ".csv");
        ChildProcess arkivo({ARKIVO_PATH, "--table", "-o", table.string(), d.file.string()}, scratch.path() / "arkivo.err",
            stationDir);
        ASSERT_EQ(arkivo.wait(60s), 0) << fileBytes(scratch.path() / "arkivo.err");
        const auto csv = http.Get(("/api/day.csv?station=e2e&day=" + d.date).c_str());
        ASSERT_TRUE(csv);
        ASSERT_EQ(csv->status, 200);
        // Comparing inside EXPECT_TRUE, not with EXPECT_EQ, keeps two whole tables out of the
        // failure message.
        EXPECT_TRUE(csv->body == fileBytes(table)) << "the centre's table of " << d.date << " differs from Arkivo's";
    }
    centre.stop();
}
