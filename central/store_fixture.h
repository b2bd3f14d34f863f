// What the store's tests share: one PostgreSQL cluster for the test binary,
// a fresh database per test with the schema applied, and station messages
// built the way the decoder hands them over.
#pragma once

#include "central/db.h"
#include "central/schema.h"
#include "central/station_messages.h"
#include "central/store_writer.h"
#include "testing/postgres_cluster.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace store_test {

using central::Day;
using Values = std::vector<std::optional<float>>;

inline testing_peers::PostgresCluster& cluster()
{
    return testing_peers::sharedCluster();
}

inline constexpr const char* writerLogin = "central_ingest";
inline constexpr const char* readerLogin = "central_web";

// A database of its own for each test, the schema applied, and the writer's
// login connected to it.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        m_database = "store_" + std::to_string(++counter) + "_" + name.substr(0, 40);
        cluster().execute("CREATE DATABASE " + central::db::quoteIdentifier(m_database));
        central::initDatabase(cluster().connection(m_database), conninfo(writerLogin), conninfo(readerLogin));
        reconnect();
    }

    std::string conninfo(const std::string& user) const { return cluster().connection(m_database, user); }

    // A new connection and writer, as the ingest makes after losing one.
    void reconnect()
    {
        m_writer.reset();
        m_connection = std::make_unique<central::db::Connection>(conninfo(writerLogin));
        central::checkStore(*m_connection);
        m_writer = std::make_unique<central::StoreWriter>(*m_connection);
    }

public:
    // The first column of the first row, as the superuser sees it.
    std::string query(const std::string& sql) const { return cluster().query(sql, m_database); }
    void execute(const std::string& sql) const { cluster().execute(sql, m_database); }

protected:
    central::StoreWriter& writer() { return *m_writer; }

    std::string m_database;
    std::unique_ptr<central::db::Connection> m_connection;
    std::unique_ptr<central::StoreWriter> m_writer;
};

inline constexpr int moscow = 3 * 3600;

// The utc of a slot of a local day.
inline std::int64_t slotUtc(Day d, std::int64_t slot, int period = 1, int utcOffset = moscow)
{
    using namespace std::chrono;
    const sys_days days = year_month_day(year(d.year), month(static_cast<unsigned>(d.month)),
        day(static_cast<unsigned>(d.day)));
    return days.time_since_epoch().count() * 86400LL + slot * period - utcOffset;
}

inline central::ValuesMessage values(Day d, std::int64_t slot, std::vector<std::string> codes, Values v,
    int period = 1, int utcOffset = moscow)
{
    central::ValuesMessage m;
    m.day = d;
    m.slot = slot;
    m.utc = slotUtc(d, slot, period, utcOffset);
    m.codes = std::move(codes);
    m.values = std::move(v);
    return m;
}

inline central::MetaMessage meta(const std::string& station, std::vector<std::string> codes, int period = 1,
    int utcOffset = moscow, std::optional<std::string> zone = "Europe/Moscow", std::string name = {})
{
    central::MetaMessage m;
    m.name = std::move(name);
    m.period = period;
    m.utcOffset = utcOffset;
    m.zone = std::move(zone);
    nlohmann::json payload = {{"station", station}, {"period", period}, {"utcOffset", "+03:00"}};
    int index = 0;
    for (const std::string& code : codes) {
        central::ChannelInfo c;
        c.index = index++;
        c.code = code;
        c.name = code + " channel";
        c.archived = true;
        m.channels.push_back(c);
        payload["channels"].push_back({{"index", c.index}, {"code", code}, {"archived", true}});
    }
    if (m.zone)
        payload["zone"] = *m.zone;
    m.payload = payload.dump();
    return m;
}

inline central::StoreWriter::Incoming in(const std::string& station, central::StationMessage m,
    std::int64_t receivedUtc = 1799990000)
{
    return {station, std::move(m), receivedUtc};
}

} // namespace store_test
