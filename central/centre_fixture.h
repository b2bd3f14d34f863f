// A centre in a test, with the real programs: orvellod stations on their
// signal generator, each in a folder of its own, publishing to a real
// mosquitto; centrald between it and a real PostgreSQL (one cluster for the
// test binary, a fresh database per case). The measure of every fault is
// the same: the set of slots stored for each station is the set of slots
// its day file holds, nothing missing and nothing more.
#pragma once

#include "testing/child_process.h"
#include "testing/mosquitto_broker.h"
#include "testing/postgres_cluster.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace centre_testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stations and the centre agree on the day in one zone.
inline const std::vector<std::string> kZone = {"TZ=UTC"};

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

inline std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// "3-7,9": a set of slots as ranges, for a failure that says where they differ.
inline std::string ranges(const std::set<int>& slots)
{
    std::ostringstream out;
    for (auto it = slots.begin(); it != slots.end();) {
        const int first = *it;
        int last = first;
        while (++it != slots.end() && *it == last + 1)
            ++last;
        out << (out.tellp() > 0 ? "," : "") << first;
        if (last != first)
            out << "-" << last;
    }
    return out.str();
}

inline std::tm utcToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    return t;
}

// The station's login at the broker.
struct StationLogin {
    std::string user;
    std::string password;
    fs::path caFile; // TLS when set
};

// One orvellod, on the generator (no "Source"), a slot a second.
class Station {
public:
    Station(const fs::path& dir, std::string id, int brokerPort, StationLogin login = {})
        : m_dir(dir / id), m_id(std::move(id))
    {
        fs::create_directories(m_dir);
        for (const char* f : {"chanel.bas", "display.dat"})
            fs::copy_file(fs::path(STATION_DEMO_DIR) / f, m_dir / f, fs::copy_options::overwrite_existing);
        std::string ini = "[Settings]\nStart_ON=1\nT_period=1\nMqttHost=127.0.0.1\nMqttPort=" + std::to_string(brokerPort)
            + "\nMqttStation=" + m_id + "\n";
        if (!login.user.empty()) {
            std::ofstream(m_dir / "mqtt.password") << login.password << "\n";
            ini += "MqttUser=" + login.user + "\nMqttPasswordFile=" + (m_dir / "mqtt.password").string() + "\n";
        }
        if (!login.caFile.empty())
            ini += "MqttTls=1\nMqttCaFile=" + login.caFile.string() + "\n";
        std::ofstream(m_dir / "orvello.ini") << ini;
    }

    const std::string& id() const { return m_id; }
    const fs::path& dir() const { return m_dir; }

    void start()
    {
        m_process = std::make_unique<testing_support::ChildProcess>(
            std::vector<std::string>{ORVELLOD_PATH, "--dir", m_dir.string(), "--settings", (m_dir / "orvello.ini").string()},
            m_dir / "orvellod.log", fs::path(), kZone);
    }
    // A clean stop (SIGTERM): what the day file got and the broker did not
    // acknowledge stays unsent, as at any stop.
    void stop()
    {
        if (m_process)
            m_process->stop(20s);
        m_process.reset();
    }
    std::string log() const { return readText(m_dir / "orvellod.log"); }

    // The slots of today's day file that hold a value in some column.
    std::set<int> daySlots() const
    {
        const std::tm t = utcToday();
        char name[64];
        std::snprintf(name, sizeof name, "%02d%02d.arh", t.tm_mday, t.tm_mon + 1);
        const std::string bytes = readText(m_dir / name);
        std::set<int> out;
        if (bytes.size() < 18)
            return out;
        std::int16_t columns = 0;
        std::memcpy(&columns, bytes.data(), 2);
        const std::size_t area = 18 + 61 * static_cast<std::size_t>(columns);
        const std::size_t slotBytes = 4 * static_cast<std::size_t>(columns);
        for (int s = 0; columns > 0 && area + (s + 1) * slotBytes <= bytes.size() && s <= 86400; ++s)
            for (int c = 0; c < columns; ++c) {
                float v = 0;
                std::memcpy(&v, bytes.data() + area + s * slotBytes + 4 * c, 4);
                if (v != 11111.0f) {
                    out.insert(s);
                    break;
                }
            }
        return out;
    }

private:
    fs::path m_dir;
    std::string m_id;
    std::unique_ptr<testing_support::ChildProcess> m_process;
};

// centrald on settings of its own, against a fresh database of the cluster.
class Centrald {
public:
    Centrald(testing_peers::PostgresCluster& cluster, const fs::path& dir, int brokerPort, const std::string& extra = {})
        : m_cluster(cluster), m_dir(dir)
    {
        static int counter = 0;
        m_database = "centre_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        cluster.execute("CREATE DATABASE " + m_database);
        const std::string base = cluster.connection(m_database);
        const std::string text = "[Settings]\nBrokerPort=" + std::to_string(brokerPort) + "\nClientId=centrald-"
            + m_database + "\nWriteConnection=" + base + " user=central_ingest_t\nReadConnection=" + base
            + " user=central_web_t\nInitConnection=" + base + "\nHttpListen=127.0.0.1:0\nSpoolDir="
            + (dir / "spool").string() + "\nStaleSeconds=30\n" + extra;
        std::ofstream(dir / "centrald.ini") << text;
    }
    ~Centrald() { stop(); }

    bool initDb()
    {
        testing_support::ChildProcess p({CENTRALD_PATH, "--settings", (m_dir / "centrald.ini").string(), "--init-db"},
            m_dir / "init-db.log");
        while (p.readLine(20s)) {
        }
        return p.wait(20s) == 0;
    }
    void start()
    {
        m_log = m_dir / ("centrald-" + std::to_string(++m_runs) + ".log");
        m_process = std::make_unique<testing_support::ChildProcess>(
            std::vector<std::string>{CENTRALD_PATH, "--settings", (m_dir / "centrald.ini").string()}, m_log, fs::path(),
            kZone);
    }
    bool ready() const
    {
        return waitUntil([&] { return readText(m_log).find("ready:") != std::string::npos; }, 30s);
    }
    void kill()
    {
        ::kill(m_process->pid(), SIGKILL);
        m_process->wait(10s);
        m_process.reset();
    }
    std::optional<int> stop()
    {
        if (!m_process)
            return std::nullopt;
        ::kill(m_process->pid(), SIGTERM);
        const auto status = m_process->wait(30s);
        m_process.reset();
        return status;
    }
    // Every run's log so far.
    std::string log() const
    {
        std::string all;
        for (int i = 1; i <= m_runs; ++i)
            all += readText(m_dir / ("centrald-" + std::to_string(i) + ".log"));
        return all;
    }

    // The stored slots of today for a station, those with a value in some column.
    std::set<int> storedSlots(const std::string& station) const
    {
        const std::tm t = utcToday();
        char day[64];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        const std::string list = m_cluster.query(
            "SELECT coalesce(string_agg(s.slot::text, ' '), '') FROM slots s JOIN stations t ON t.id = s.station_id "
            "WHERE t.mqtt_id = '" + station + "' AND s.day = '" + day
                + "' AND EXISTS (SELECT 1 FROM unnest(s.vals) v WHERE v <> 'NaN'::real)",
            m_database);
        std::set<int> out;
        std::istringstream in(list);
        for (int s; in >> s;)
            out.insert(s);
        return out;
    }

    // /api/stations, by id: each station's state.
    std::map<std::string, std::string> states() const
    {
        std::map<std::string, std::string> out;
        const std::string text = readText(m_log);
        const std::size_t at = text.rfind("serving HTTP on 127.0.0.1:");
        if (at == std::string::npos)
            return out;
        httplib::Client client("127.0.0.1", std::stoi(text.substr(at + 26)));
        const auto r = client.Get("/api/stations");
        if (!r || r->status != 200)
            return out;
        for (const auto& s : nlohmann::json::parse(r->body, nullptr, false))
            if (s.is_object())
                out[s.value("id", "")] = s.value("state", "");
        return out;
    }

private:
    testing_peers::PostgresCluster& m_cluster;
    fs::path m_dir;
    std::string m_database;
    fs::path m_log;
    int m_runs = 0;
    std::unique_ptr<testing_support::ChildProcess> m_process;
};

// Stops the stations, then waits until centrald stored what their day files
// hold, and says where each differs.
inline void expectStoredAsDayFiles(std::vector<std::unique_ptr<Station>>& stations, const Centrald& centrald,
    std::chrono::milliseconds limit = 90s)
{
    for (auto& s : stations)
        s->stop();
    for (auto& s : stations) {
        const std::set<int> file = s->daySlots();
        ASSERT_GE(file.size(), 3u) << s->id() << " recorded next to nothing\n" << s->log();
        waitUntil([&] { return centrald.storedSlots(s->id()) == file; }, limit);
        const std::set<int> stored = centrald.storedSlots(s->id());
        std::set<int> missing, extra;
        std::set_difference(file.begin(), file.end(), stored.begin(), stored.end(), std::inserter(missing, missing.end()));
        std::set_difference(stored.begin(), stored.end(), file.begin(), file.end(), std::inserter(extra, extra.end()));
        EXPECT_TRUE(missing.empty() && extra.empty())
            << s->id() << ": day file " << ranges(file) << "; not stored " << ranges(missing) << "; stored beyond it "
            << ranges(extra) << "\n" << centrald.log();
    }
}

} // namespace centre_testing
