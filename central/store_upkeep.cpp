// The store's upkeep: the partitions made on demand, the compaction of
// dirty hours into hours rows, retention, and the stations read at start.
#include "central/store_writer.h"

#include "central/store_detail.h"

#include <algorithm>

namespace central {

using namespace store_detail;

// A partition is made as a table of its own and then attached: attaching
// locks the parent only against other changes of its shape, while making it
// in place (PARTITION OF) would lock out every reader of the parent until
// commit. Both steps go in one transaction, so that no table is left
// unattached.
void StoreWriter::makePartition(const char* parent, const std::string& name, Day from, Day to)
{
    if (!m_db.exec("SELECT pg_catalog.to_regclass($1)", {"public." + name}).isNull(0, 0))
        return;
    const std::string table = "public." + db::quoteIdentifier(name);
    try {
        m_db.script("BEGIN; CREATE TABLE " + table + " (LIKE public." + parent + " INCLUDING ALL); ALTER TABLE public."
            + parent + " ATTACH PARTITION " + table + " FOR VALUES FROM ('" + isoDay(from) + "') TO ('"
            + isoDay(to) + "'); COMMIT");
    } catch (...) {
        // A statement that failed leaves the script's transaction open and aborted.
        m_db.rollBackQuietly();
        throw;
    }
}

void StoreWriter::ensureSlotPartitions(const std::set<Day>& days)
{
    // Ahead of the batch's transaction: a batch rolled back leaves them made.
    for (const Day& d : days) {
        if (m_slotPartitions.count(d) > 0)
            continue;
        makePartition("slots", slotsPartition(d), d, addDays(d, 1));
        m_slotPartitions.insert(d);
    }
}

void StoreWriter::ensureHoursPartition(Day d)
{
    const int key = d.year * 100 + d.month;
    if (m_hoursPartitions.count(key) > 0)
        return;
    makePartition("hours", hoursPartition(d), {d.year, d.month, 1}, firstOfNextMonth(d));
    m_hoursPartitions.insert(key);
}

bool StoreWriter::compactHour(int station, const std::string& day, int hour, const std::string& touched)
{
    const std::string id = std::to_string(station);
    const std::string h = std::to_string(hour);
    // The slots of the hour are found by the period of their own version;
    // the hour takes the period of the newest of them.
    const db::Result periods = m_db.exec("SELECT DISTINCT period FROM channel_sets WHERE station_id = $1", {id});
    int from = secondsPerDay;
    int to = 0;
    for (int row = 0; row < periods.rows(); ++row) {
        const int p = toInt(periods.field(row, 0));
        from = std::min(from, firstSlot(hour, p));
        to = std::max(to, lastSlot(hour, p));
    }
    const db::Result newest = m_db.exec(
        "SELECT c.period FROM slots s JOIN channel_sets c ON c.station_id = s.station_id AND c.version = s.version"
        " WHERE s.station_id = $1 AND s.day = $2::date AND s.slot BETWEEN $3 AND $4"
        " AND least(23, s.slot * c.period / 3600) = $5::int ORDER BY s.version DESC LIMIT 1",
        {id, day, std::to_string(from), std::to_string(to), h});
    if (newest.rows() > 0) {
        const int period = toInt(newest.field(0, 0));
        m_db.exec(
            "WITH raw AS ("
            "  SELECT s.slot, s.utc, s.vals, c.codes"
            "  FROM slots s JOIN channel_sets c ON c.station_id = s.station_id AND c.version = s.version"
            "  WHERE s.station_id = $1::int AND s.day = $2::date AND s.slot BETWEEN $5::int AND $6::int"
            "  AND c.period = $4::int"
            "), codes AS (SELECT DISTINCT unnest(codes) AS code FROM raw"
            "), cells AS ("
            "  SELECT k.code, g.slot, r.vals[array_position(r.codes, k.code)] AS v"
            "  FROM codes k CROSS JOIN generate_series($5::int, $6::int) AS g(slot)"
            "  LEFT JOIN raw r ON r.slot = g.slot"
            "), base AS (SELECT utc - (slot - $5::int)::bigint * $4::int AS first_utc FROM raw ORDER BY slot LIMIT 1"
            "), series AS ("
            "  SELECT code, array_agg(coalesce(v, 'NaN'::real) ORDER BY slot) AS vals FROM cells GROUP BY code"
            "), minutes AS ("
            "  SELECT code, least(59, (slot * $4::int - $3::int * 3600) / 60) AS minute,"
            "  min(v) AS lo, max(v) AS hi"
            "  FROM cells WHERE v <> 'NaN' GROUP BY 1, 2"
            "), extremes AS ("
            "  SELECT k.code, array_agg(coalesce(m.lo, 'NaN'::real) ORDER BY g.minute) AS lo,"
            "  array_agg(coalesce(m.hi, 'NaN'::real) ORDER BY g.minute) AS hi"
            "  FROM codes k CROSS JOIN generate_series(0, 59) AS g(minute)"
            "  LEFT JOIN minutes m ON m.code = k.code AND m.minute = g.minute GROUP BY k.code"
            "), gone AS ("
            "  DELETE FROM hours WHERE station_id = $1::int AND day = $2::date AND hour = $3::int"
            "  AND code NOT IN (SELECT code FROM codes)"
            ")"
            " INSERT INTO hours (station_id, day, hour, code, period, first_slot, first_utc, vals, lo, hi)"
            " SELECT $1::int, $2::date, $3::int, s.code, $4::int, $5::int, b.first_utc, s.vals, e.lo, e.hi"
            " FROM series s JOIN extremes e ON e.code = s.code CROSS JOIN base b"
            " ON CONFLICT (station_id, day, hour, code) DO UPDATE SET period = EXCLUDED.period,"
            " first_slot = EXCLUDED.first_slot, first_utc = EXCLUDED.first_utc, vals = EXCLUDED.vals,"
            " lo = EXCLUDED.lo, hi = EXCLUDED.hi",
            {id, day, h, std::to_string(period), std::to_string(firstSlot(hour, period)),
                std::to_string(lastSlot(hour, period))});
    }
    else if (!m_db.exec("SELECT pg_catalog.to_regclass($1)", {"public.slots_" + day.substr(0, 4) + day.substr(5, 2)
                                                                 + day.substr(8, 2)})
                  .isNull(0, 0)) {
        // No slot is in the hour any more (they moved to other hours when
        // their version learnt its period): its rows go. Not so for a day
        // whose raw slots retention has dropped: its hours rows are all
        // that is left of it.
        m_db.exec("DELETE FROM hours WHERE station_id = $1 AND day = $2::date AND hour = $3", {id, day, h});
    }
    // A slot stored meanwhile changed touched: the hour stays dirty and is
    // compacted again.
    const db::Result done = m_db.exec("DELETE FROM dirty_hours WHERE station_id = $1 AND day = $2::date AND hour = $3"
                                      " AND touched = $4::timestamptz RETURNING 1",
        {id, day, h, touched});
    return done.rows() > 0;
}

int StoreWriter::compact(std::chrono::seconds compactAfter, int maxHours)
{
    const db::Result due = m_db.exec("SELECT station_id, day::text, hour, touched::text FROM dirty_hours"
                                     " WHERE touched <= now() - make_interval(secs => $1::double precision)"
                                     " ORDER BY touched, station_id, day, hour LIMIT $2",
        {std::to_string(compactAfter.count()), std::to_string(maxHours)});
    due.expectShape(4);
    int compacted = 0;
    for (int row = 0; row < due.rows(); ++row) {
        const std::string day(due.field(row, 1));
        const std::optional<Day> d = parseIsoDay(day);
        if (!d)
            continue;
        ensureHoursPartition(*d);
        // An hour of 17 channels at one second is some 60 000 cells to sort:
        // room enough for them in memory rather than in temporary files.
        m_db.script("BEGIN; SET LOCAL work_mem = '32MB'");
        try {
            compactHour(toInt(due.field(row, 0)), day, toInt(due.field(row, 2)), std::string(due.field(row, 3)));
            m_db.script("COMMIT");
        } catch (...) {
            m_db.rollBackQuietly();
            throw;
        }
        ++compacted;
    }
    return compacted;
}

RetentionResult StoreWriter::applyRetention(Day today, int rawDays, int compactDays)
{
    RetentionResult result;
    const Day rawLimit = addDays(today, -rawDays);
    const Day compactLimit = addDays(today, -compactDays);
    struct Partition {
        std::string name;
        bool detaching = false; // a detach that did not finish
    };
    const auto partitions = [&](const char* parent) {
        const db::Result r = m_db.exec("SELECT c.relname, i.inhdetachpending FROM pg_catalog.pg_inherits i"
                                       " JOIN pg_catalog.pg_class c ON c.oid = i.inhrelid"
                                       " WHERE i.inhparent = $1::regclass ORDER BY 1",
            {std::string("public.") + parent});
        r.expectShape(2);
        std::vector<Partition> list;
        for (int row = 0; row < r.rows(); ++row)
            list.push_back({std::string(r.field(row, 0)), r.field(row, 1) == "t"});
        return list;
    };
    // Detached concurrently, so that readers of the parent go on meanwhile,
    // then dropped.
    const auto drop = [&](const char* parent, const Partition& p) {
        const std::string table = "public." + db::quoteIdentifier(p.name);
        m_db.script(std::string("ALTER TABLE public.") + parent + " DETACH PARTITION " + table
            + (p.detaching ? " FINALIZE" : " CONCURRENTLY"));
        m_db.script("DROP TABLE " + table);
        result.dropped.push_back(p.name);
    };
    for (const Partition& p : partitions("slots")) {
        const std::optional<Day> d = partitionDay(p.name, "slots_", true);
        if (d && *d < rawLimit) {
            drop("slots", p);
            m_slotPartitions.erase(*d);
        }
    }
    for (const Partition& p : partitions("hours")) {
        const std::optional<Day> d = partitionDay(p.name, "hours_", false);
        // The month's last day is older than the limit.
        if (d && firstOfNextMonth(*d) <= compactLimit) {
            drop("hours", p);
            m_hoursPartitions.erase(d->year * 100 + d->month);
        }
    }
    const std::int64_t limitUtc
        = static_cast<std::int64_t>(sysDays(compactLimit).time_since_epoch().count()) * secondsPerDay;
    const db::Result r = m_db.exec("WITH gone AS (DELETE FROM alarms WHERE coalesce(utc, received_utc) < $1 RETURNING 1)"
                                   " SELECT count(*) FROM gone",
        {std::to_string(limitUtc)});
    r.expectShape(1, 1);
    result.alarmsDeleted = toInt64(r.field(0, 0));
    return result;
}

std::vector<StoredStation> StoreWriter::stations()
{
    const db::Result r = m_db.exec("SELECT id, mqtt_id, coalesce(name, ''), state, coalesce(state_since, 0)"
                                   " FROM stations ORDER BY mqtt_id");
    r.expectShape(5);
    std::vector<StoredStation> out;
    for (int row = 0; row < r.rows(); ++row)
        out.push_back({toInt(r.field(row, 0)), std::string(r.field(row, 1)), std::string(r.field(row, 2)),
            std::string(r.field(row, 3)), toInt64(r.field(row, 4))});
    return out;
}

} // namespace central
