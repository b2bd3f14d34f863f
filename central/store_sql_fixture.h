// A store filled with plain SQL as the writer fills it (store_fixture.h
// fills it through the writer itself), for the reader's
// tests and the API's benchmark: one private cluster per test binary, a
// fresh database per test with the schema applied as the superuser, and a
// login "http_reader" in the reading role.
#pragma once

#include "central/db.h"
#include "central/station_messages.h"
#include "testing/postgres_cluster.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace central::testing {

// NaN compares unequal even to itself, so test for it with std::isnan, not ==.
inline constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

// Reads the file's bytes unchanged; a file that cannot be opened yields an empty string.
inline std::string schemaText()
{
    std::ifstream in(CENTRAL_SCHEMA_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string dayText(Day d)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// Days since 1970-01-01, so 1970-01-02 gives 1. Together with dayOf() it lets callers step over
// month and year ends by plain addition.
inline std::int64_t epochDay(Day d)
{
    using namespace std::chrono;
    return sys_days{year_month_day{year{d.year}, month{static_cast<unsigned>(d.month)},
                                   day{static_cast<unsigned>(d.day)}}}
        .time_since_epoch()
        .count();
}

inline Day dayOf(std::int64_t epochDays)
{
    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{epochDays}}};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// to_chars without a format writes the shortest text that reads back as the same float, 0.1f as
// "0.1". It adds no terminating zero, so the string is built from the returned end pointer. NaN is
// spelled out first because parseRealArray() looks for exactly that text.
inline std::string realText(float v)
{
    if (std::isnan(v))
        return "NaN";
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

inline std::string realArray(const std::vector<float>& v)
{
    std::string s = "{";
    for (std::size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + realText(v[i]);
    return s + "}";
}

// Reads back what PostgreSQL prints for a one-dimensional real[]. The scan starts after the
// opening brace and ends before the closing one: "{1,NaN}" gives 1 and kNoValue, and "{}" never
// enters the loop. NULL and NaN both become kNoValue.
inline std::vector<float> parseRealArray(std::string_view t)
{
    std::vector<float> out;
    std::size_t at = 1;
    while (at + 1 < t.size()) {
        std::size_t end = t.find(',', at);
        if (end == std::string_view::npos)
            end = t.size() - 1;
        const std::string item(t.substr(at, end - at));
        out.push_back(item == "NaN" || item == "NULL" ? kNoValue : std::stof(item));
        at = end + 1;
    }
    return out;
}

// A station's store, as the writer lays it out.
class StoreBuilder {
public:
    explicit StoreBuilder(const std::string& conninfo) : m_db(conninfo)
    {
        // The writer's role owns every table and partition.
        m_db.exec("SET ROLE central_writer");
        // CREATE TABLE IF NOT EXISTS raises a notice whenever the partition is already there,
        // which happens with repeated calls for one day or month.
        m_db.exec("SET client_min_messages = warning");
    }

    db::Connection& db() { return m_db; }

    // Returns the id the database gave the station, which the other methods take as stationId. An
    // empty name is stored as NULL.
    int station(const std::string& mqttId, const std::string& name = {})
    {
        const db::Result r = m_db.exec("INSERT INTO stations (mqtt_id, name) VALUES ($1, $2) RETURNING id",
                                       {mqttId, name.empty() ? db::Param() : db::Param(name)});
        return std::stoi(std::string(r.field(0, 0)));
    }

    // A channel list version; meta: its payload (made from the codes when empty).
    void version(int stationId, int version, int period, int utcOffset, const std::vector<std::string>& codes,
                 std::string meta = {})
    {
        // Codes are quoted but not escaped, here and in the JSON below, so they must contain no
        // quotes or backslashes.
        std::string list = "{";
        for (std::size_t i = 0; i < codes.size(); ++i)
            list += (i ? "," : "") + ("\"" + codes[i] + "\"");
        list += "}";
        if (meta.empty()) {
            meta = "{\"period\":" + std::to_string(period) + ",\"channels\":[";
            for (std::size_t i = 0; i < codes.size(); ++i)
                meta += (i ? "," : "") + ("{\"code\":\"" + codes[i] + "\",\"archived\":true}");
            meta += "]}";
        }
        m_db.exec("INSERT INTO channel_sets (station_id, version, received_utc, period, utc_offset, codes, meta) "
                  "VALUES ($1, $2, 0, $3, $4, $5::text[], $6::jsonb)",
                  {std::to_string(stationId), std::to_string(version), std::to_string(period),
                   std::to_string(utcOffset), list, meta});
        // slots() and compact() look up the period and the column order here rather than in the
        // database, so version() must come before them on the same builder; otherwise their at()
        // throws.
        m_versions[{stationId, version}] = {period, codes};
    }

    void dayPartition(Day d)
    {
        // Cuts out the two dashes one after the other: "2024-03-05" becomes "202403-05", then
        // "20240305". The second index already allows for the first cut.
        const std::string name = "slots_" + dayText(d).replace(4, 1, "").replace(6, 1, "");
        // The upper bound of a range partition is exclusive, hence the next day. Going through the
        // day count handles month ends: 2024-02-29 is bounded by 2024-03-01.
        m_db.exec("CREATE TABLE IF NOT EXISTS " + db::quoteIdentifier(name) + " PARTITION OF slots FOR VALUES FROM ('"
                  + dayText(d) + "') TO ('" + dayText(dayOf(epochDay(d) + 1)) + "')");
    }

    void monthPartition(Day d)
    {
        char name[32], lo[16], hi[16];
        std::snprintf(name, sizeof name, "hours_%04d%02d", d.year, d.month);
        std::snprintf(lo, sizeof lo, "%04d-%02d-01", d.year, d.month);
        // December rolls into the next year: 2024-12 gives 12 % 12 + 1 = 1 and year 2025, so the
        // bound is 2025-01-01.
        std::snprintf(hi, sizeof hi, "%04d-%02d-01", d.month == 12 ? d.year + 1 : d.year, d.month % 12 + 1);
        m_db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + name + " PARTITION OF hours FOR VALUES FROM ('" + lo
                  + "') TO ('" + hi + "')");
    }

    // Raw slots [first, first + count) of a day under a version, slot s at
    // slot0Utc + s × period; value(s, column) gives each value (NaN: none).
    // Leaves their hours dirty, as every store of slots does.
    void slots(int stationId, Day d, int version, std::int64_t first, std::int64_t count, std::int64_t slot0Utc,
               const std::function<float(std::int64_t, std::size_t)>& value)
    {
        // The partition has to exist before COPY routes rows into it.
        dayPartition(d);
        const auto& v = m_versions.at({stationId, version});
        std::string rows;
        std::vector<float> vals(v.codes.size());
        for (std::int64_t s = first; s < first + count; ++s) {
            for (std::size_t j = 0; j < vals.size(); ++j)
                vals[j] = value(s, j);
            // One line of COPY's text format: tabs between fields, in the order of the column list
            // below, and a newline at the end.
            rows += std::to_string(stationId) + "\t" + dayText(d) + "\t" + std::to_string(s) + "\t"
                    + std::to_string(slot0Utc + s * v.period) + "\t" + std::to_string(version) + "\t"
                    + realArray(vals) + "\n";
        }
        m_db.copyIn("COPY slots (station_id, day, slot, utc, version, vals) FROM STDIN", rows);
        for (std::int64_t s = first; s < first + count; ++s) {
            const int h = static_cast<int>(std::min<std::int64_t>(23, s * v.period / 3600));
            // Marks an hour once, at the first slot or where the hour differs from the previous
            // slot's. With a period of 60, slots 58 to 61 mark hour 0 at slot 58 and hour 1 at
            // slot 60. The cap at 23 keeps slot 1440, at 24:00, in the day's last hour.
            if (s == first || h != static_cast<int>(std::min<std::int64_t>(23, (s - 1) * v.period / 3600)))
                dirty(stationId, d, h);
        }
    }

    // Marking an hour again renews touched instead of failing on the key, so the writer's
    // compaction, which waits for a mark to age, starts its wait afresh.
    void dirty(int stationId, Day d, int hour)
    {
        m_db.exec("INSERT INTO dirty_hours (station_id, day, hour) VALUES ($1, $2, $3) "
                  "ON CONFLICT (station_id, day, hour) DO UPDATE SET touched = now()",
                  {std::to_string(stationId), dayText(d), std::to_string(hour)});
    }

    // Compacts an hour as the writer does: an hours row per code of any
    // version in the hour from its raw slots (NaN where a slot or the code is
    // missing), lo/hi per minute, and the dirty mark removed.
    void compact(int stationId, Day d, int hour)
    {
        monthPartition(d);
        // Fetches the whole day, because which slots belong to the hour depends on the period of
        // each slot's own version. The order by slot matters: firstUtc below is worked out from
        // the lowest slot.
        const db::Result r = m_db.exec(
            "SELECT slot, utc, version, vals::text FROM slots WHERE station_id = $1 AND day = $2 ORDER BY slot",
            {std::to_string(stationId), dayText(d)});
        struct Slot {
            std::int64_t slot, utc;
            int version;
            std::vector<float> vals;
        };
        std::vector<Slot> in;
        std::vector<std::string> codes;
        int period = 0;
        for (int i = 0; i < r.rows(); ++i) {
            Slot s{std::stoll(std::string(r.field(i, 0))), std::stoll(std::string(r.field(i, 1))),
                   std::stoi(std::string(r.field(i, 2))), parseRealArray(r.field(i, 3))};
            const auto& v = m_versions.at({stationId, s.version});
            if (std::min<std::int64_t>(23, s.slot * v.period / 3600) != hour)
                continue;
            // One period lays out the whole hour, so versions that meet within an hour must share
            // it.
            period = v.period;
            // Collects the union of codes across versions, in order of first appearance.
            for (const std::string& c : v.codes)
                if (std::find(codes.begin(), codes.end(), c) == codes.end())
                    codes.push_back(c);
            in.push_back(std::move(s));
        }
        // Without slots the period is still 0 and the divisions below would fail. The dirty mark
        // and any hours rows stay as they are.
        if (in.empty())
            return;
        // Rounds up to the first slot at or after the hour's start. With period 7 and hour 1,
        // (3600 + 6) / 7 = 515, at second 3605; slot 514, at 3598, still belongs to hour 0.
        const std::int64_t first = (static_cast<std::int64_t>(hour) * 3600 + period - 1) / period;
        // One less than the next hour's first slot, except that hour 23 also takes the slot at
        // 24:00. With a period of 60 it runs from 1380 to 1440, so it has 61 values where other
        // hours have 60.
        const std::int64_t last = hour == 23 ? 86400 / period : (static_cast<std::int64_t>(hour + 1) * 3600 + period - 1) / period - 1;
        // The hour's first slot may be missing, so its time is reckoned back from the earliest one
        // present: if that is slot 62 with period 60 in hour 1, first is 60 and firstUtc lies 120
        // seconds before it.
        const std::int64_t firstUtc = in.front().utc - (in.front().slot - first) * period;
        for (const std::string& code : codes) {
            std::vector<float> vals(static_cast<std::size_t>(last - first + 1), kNoValue);
            std::vector<float> lo(60, kNoValue), hi(60, kNoValue);
            for (const Slot& s : in) {
                const auto& v = m_versions.at({stationId, s.version});
                const auto k = std::find(v.codes.begin(), v.codes.end(), code);
                if (k == v.codes.end())
                    continue;
                // The same code may sit in another column under another version, so the index
                // comes from this slot's own version.
                const float x = s.vals[static_cast<std::size_t>(k - v.codes.begin())];
                vals[static_cast<std::size_t>(s.slot - first)] = x;
                if (std::isnan(x))
                    continue;
                // Minute within the hour. The slot at 24:00 would give (86400 - 82800) / 60 = 60,
                // one past the array, and is counted in minute 59.
                const auto m = static_cast<std::size_t>(std::min<std::int64_t>(59, (s.slot * period - hour * 3600) / 60));
                // The first value of a minute must replace the NaN outright: std::min(NaN, x)
                // returns its first argument and would never let go of it.
                lo[m] = std::isnan(lo[m]) ? x : std::min(lo[m], x);
                hi[m] = std::isnan(hi[m]) ? x : std::max(hi[m], x);
            }
            hourRow(stationId, d, hour, code, period, first, firstUtc, vals, lo, hi);
        }
        // Removed whatever touched says, and only after the rows are in place.
        m_db.exec("DELETE FROM dirty_hours WHERE station_id = $1 AND day = $2 AND hour = $3",
                  {std::to_string(stationId), dayText(d), std::to_string(hour)});
    }

    // Writes one code's row for an hour and overwrites an earlier one, so compacting again is
    // harmless to the key. Called directly, it lays down a compacted hour without raw slots; it
    // neither reads nor clears dirty marks.
    void hourRow(int stationId, Day d, int hour, const std::string& code, int period, std::int64_t firstSlot,
                 std::int64_t firstUtc, const std::vector<float>& vals, const std::vector<float>& lo,
                 const std::vector<float>& hi)
    {
        monthPartition(d);
        m_db.exec("INSERT INTO hours (station_id, day, hour, code, period, first_slot, first_utc, vals, lo, hi) "
                  "VALUES ($1, $2, $3, $4, $5, $6, $7, $8::real[], $9::real[], $10::real[]) "
                  "ON CONFLICT (station_id, day, hour, code) DO UPDATE SET period = EXCLUDED.period, "
                  "first_slot = EXCLUDED.first_slot, first_utc = EXCLUDED.first_utc, vals = EXCLUDED.vals, "
                  "lo = EXCLUDED.lo, hi = EXCLUDED.hi",
                  {std::to_string(stationId), dayText(d), std::to_string(hour), code, std::to_string(period),
                   std::to_string(firstSlot), std::to_string(firstUtc), realArray(vals), realArray(lo),
                   realArray(hi)});
    }

    // An absent utc, an empty code and an absent limit are stored as NULL. As received_utc is 0,
    // the writer's retention, which falls back on it, treats a line without utc as dating from
    // 1970. std::to_string keeps six decimals of the limit.
    void alarm(int stationId, std::optional<std::int64_t> utc, const std::string& code, const std::string& kind,
               std::optional<double> limit, const std::string& line)
    {
        m_db.exec("INSERT INTO alarms (station_id, utc, time, code, kind, limit_value, line, received_utc, payload) "
                  "VALUES ($1, $2, '00:00:00', $3, $4, $5, $6, 0, '{}')",
                  {std::to_string(stationId), utc ? db::Param(std::to_string(*utc)) : db::Param(),
                   code.empty() ? db::Param() : db::Param(code), kind,
                   limit ? db::Param(std::to_string(*limit)) : db::Param(), line});
    }

private:
    struct VersionInfo {
        int period;
        // In the order of the columns in vals.
        std::vector<std::string> codes;
    };
    db::Connection m_db;
    // Keyed by station id and version number.
    std::map<std::pair<int, int>, VersionInfo> m_versions;
};

// One cluster for the whole binary; a database of its own per test.
class StoreCluster {
public:
    // Constructed on the first call and kept until the program ends, so that the tests of a binary
    // share one cluster and one database counter.
    static StoreCluster& shared()
    {
        static StoreCluster c;
        return c;
    }
    testing_peers::PostgresCluster& cluster() { return m_cluster; }

    // A fresh database with the schema; returns its name.
    std::string freshDatabase()
    {
        // The counter is never reset, so names do not collide within the cluster: store_1, store_2
        // and so on.
        const std::string name = "store_" + std::to_string(++m_databases);
        // A call of its own, since PostgreSQL refuses CREATE DATABASE inside a transaction block.
        m_cluster.execute("CREATE DATABASE " + name);
        m_cluster.execute(schemaText(), name);
        // Roles belong to the cluster, not to a database, so from the second database on
        // http_reader already exists. CREATE ROLE has no IF NOT EXISTS, hence the block. The role
        // central_reader must exist by this point.
        m_cluster.execute("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'http_reader') THEN "
                           "CREATE ROLE http_reader LOGIN IN ROLE central_reader; END IF; END $$;",
                           name);
        return name;
    }
    // Uses the cluster's default login; StoreBuilder then switches to the writer's role itself.
    std::string writer(const std::string& db) const { return m_cluster.connection(db); }
    std::string reader(const std::string& db) const { return m_cluster.connection(db, "http_reader"); }

private:
    StoreCluster() = default;
    testing_peers::PostgresCluster& m_cluster = testing_peers::sharedCluster();
    int m_databases = 0;
};

} // namespace central::testing
