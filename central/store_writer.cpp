#include "central/store_writer.h"

#include "central/store_detail.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace central {

using namespace store_detail;

namespace {

// "{"a","b"}": a text[] parameter.
std::string textArray(const std::vector<std::string>& items)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '"';
        for (const char c : items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// A value as real[] and COPY take it: the shortest text that reads back as
// the same float.
void appendFloat(std::string& out, std::optional<float> value)
{
    if (!value || std::isnan(*value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(*value)) {
        out += *value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *value);
    out.append(buffer, end);
}

// The key that marks the meta the store made up for a station heard of only
// through its values; no station sends it.
constexpr const char* guessedKey = "madeFromValues";

// For a station heard of only through its values: the offset its local time
// and its utc say, to the minute, as if the period were one second.
int offsetFromValues(const ValuesMessage& m)
{
    const std::int64_t local = static_cast<std::int64_t>(sysDays(m.day).time_since_epoch().count()) * secondsPerDay
        + m.slot;
    std::int64_t offset = local - m.utc;
    offset = (offset >= 0 ? offset + 30 : offset - 30) / 60 * 60;
    return std::abs(offset) <= 18 * 3600 ? static_cast<int>(offset) : 0;
}

} // namespace

bool validDay(Day d)
{
    if (d.year < 1900 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
        return false;
    return std::chrono::year_month_day(std::chrono::year(d.year), std::chrono::month(static_cast<unsigned>(d.month)),
        std::chrono::day(static_cast<unsigned>(d.day)))
        .ok();
}

Day addDays(Day d, int days) { return fromSysDays(sysDays(d) + std::chrono::days(days)); }

std::string isoDay(Day d) { return digits(d.year, 4) + "-" + digits(d.month, 2) + "-" + digits(d.day, 2); }

StoreWriter::StoreWriter(db::Connection& connection)
    : m_db(connection)
{
    m_db.script("SET ROLE central_writer");
    // The slots of a batch go here by COPY first, then into slots in one
    // statement that keeps the latest copy of each.
    m_db.script("CREATE TEMP TABLE IF NOT EXISTS slot_staging ("
                " station_id int, day date, slot int, utc bigint, version int, vals real[], arrival int)"
                " ON COMMIT DELETE ROWS");
}

std::map<std::string, StoreWriter::Station> StoreWriter::loadStations(const std::vector<Incoming>& batch)
{
    std::vector<std::string> names;
    for (const Incoming& in : batch)
        if (!std::holds_alternative<LiveMessage>(in.message))
            names.push_back(in.station);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::map<std::string, Station> stations;
    if (names.empty())
        return stations;
    const std::string list = textArray(names);
    const std::string select = "SELECT id, mqtt_id, coalesce(name, ''), state, state_since IS NOT NULL"
                               " FROM stations WHERE mqtt_id = ANY($1::text[])";
    db::Result r = m_db.exec(select, {list});
    if (r.rows() < static_cast<int>(names.size())) {
        // Only the stations not seen before: an insert that meets a conflict
        // still takes a number from the id sequence, which a few batches a
        // second would run through within the year.
        m_db.exec("INSERT INTO stations (mqtt_id) SELECT n FROM unnest($1::text[]) AS n"
                  " WHERE NOT EXISTS (SELECT FROM stations s WHERE s.mqtt_id = n) ORDER BY n"
                  " ON CONFLICT (mqtt_id) DO NOTHING",
            {list});
        r = m_db.exec(select, {list});
    }
    r.expectShape(5, static_cast<int>(names.size()));
    std::string ids = "{";
    std::map<int, Station*> byId;
    for (int row = 0; row < r.rows(); ++row) {
        Station& s = stations[std::string(r.field(row, 1))];
        s.id = toInt(r.field(row, 0));
        s.name = r.field(row, 2);
        s.state = r.field(row, 3);
        s.sinceKnown = r.field(row, 4) == "t";
        byId[s.id] = &s;
        ids += (row > 0 ? "," : "") + std::to_string(s.id);
    }
    ids += '}';
    const db::Result v = m_db.exec("SELECT station_id, version, period, utc_offset, array_to_json(codes)::text,"
                                   " meta ? $2 FROM channel_sets WHERE station_id = ANY($1::int[])"
                                   " ORDER BY station_id, version",
        {ids, std::string(guessedKey)});
    v.expectShape(6);
    for (int row = 0; row < v.rows(); ++row) {
        Version version;
        version.version = toInt(v.field(row, 1));
        version.period = toInt(v.field(row, 2));
        version.utcOffset = toInt(v.field(row, 3));
        version.codes = nlohmann::json::parse(v.field(row, 4)).get<std::vector<std::string>>();
        version.guessed = v.field(row, 5) == "t";
        byId.at(toInt(v.field(row, 0)))->versions.push_back(std::move(version));
    }
    return stations;
}

void StoreWriter::storeState(Station& s, const StateMessage& m, std::int64_t receivedUtc)
{
    if (m.state == s.state && s.sinceKnown)
        return;
    m_db.exec("UPDATE stations SET state = $2, state_since = $3 WHERE id = $1",
        {std::to_string(s.id), m.state, std::to_string(receivedUtc)});
    s.state = m.state;
    s.sinceKnown = true;
}

StoreWriter::Version& StoreWriter::addVersion(Station& s, Version v)
{
    v.version = s.versions.empty() ? 1 : s.versions.back().version + 1;
    s.versions.push_back(std::move(v));
    return s.versions.back();
}

void StoreWriter::storeMeta(Station& s, const MetaMessage& m, std::int64_t receivedUtc, WriteResult& result)
{
    std::vector<std::string> codes = m.archivedCodes();
    Version* newest = s.versions.empty() ? nullptr : &s.versions.back();
    if (newest != nullptr && newest->guessed && newest->codes == codes && newest->period != m.period) {
        // The first meta of a station whose values came first, with another
        // period than the one second guessed: its slots were filed in the
        // wrong hours. The version takes the true period, and every hour
        // its slots were in or are now in is compacted again.
        m_db.exec("INSERT INTO dirty_hours (station_id, day, hour, touched)"
                  " SELECT DISTINCT station_id, day, least(23, slot * p / 3600), now()"
                  " FROM slots, (VALUES ($3::int), ($4::int)) AS periods(p)"
                  " WHERE station_id = $1 AND version = $2"
                  " ON CONFLICT (station_id, day, hour) DO UPDATE SET touched = EXCLUDED.touched",
            {std::to_string(s.id), std::to_string(newest->version), std::to_string(newest->period),
                std::to_string(m.period)});
        m_db.exec("UPDATE channel_sets SET period = $3 WHERE station_id = $1 AND version = $2",
            {std::to_string(s.id), std::to_string(newest->version), std::to_string(m.period)});
        newest->period = m.period;
    }
    if (newest == nullptr || newest->codes != codes || newest->period != m.period) {
        Version& v = addVersion(s, Version{0, m.period, m.utcOffset, codes});
        m_db.exec("INSERT INTO channel_sets (station_id, version, received_utc, period, utc_offset, zone, codes, meta)"
                  " VALUES ($1, $2, $3, $4, $5, $6, $7::text[], $8::jsonb)",
            {std::to_string(s.id), std::to_string(v.version), std::to_string(receivedUtc), std::to_string(m.period),
                std::to_string(m.utcOffset), m.zone, textArray(codes), m.payload});
        ++result.versions;
    } else {
        m_db.exec("UPDATE channel_sets SET received_utc = $3, utc_offset = $4, zone = $5, meta = $6::jsonb"
                  " WHERE station_id = $1 AND version = $2",
            {std::to_string(s.id), std::to_string(newest->version), std::to_string(receivedUtc),
                std::to_string(m.utcOffset), m.zone, m.payload});
        newest->utcOffset = m.utcOffset;
        newest->guessed = false;
    }
    if (!m.name.empty() && m.name != s.name) {
        m_db.exec("UPDATE stations SET name = $2 WHERE id = $1", {std::to_string(s.id), m.name});
        s.name = m.name;
    }
    ++result.metas;
}

const StoreWriter::Version* StoreWriter::versionFor(Station& s, const std::string& mqttId, const ValuesMessage& m,
    std::int64_t receivedUtc, WriteResult& result)
{
    for (auto it = s.versions.rbegin(); it != s.versions.rend(); ++it)
        if (it->codes == m.codes)
            return &*it;
    // No version has these columns: one is made for them rather than the
    // slot dropped, with the newest version's period, offset and meta.
    const std::string station = std::to_string(s.id);
    if (s.versions.empty()) {
        Version& v = addVersion(s, Version{0, 1, offsetFromValues(m), m.codes, true});
        nlohmann::json meta = {
            {"station", mqttId}, {"period", 1}, {"channels", nlohmann::json::array()}, {guessedKey, true}};
        for (std::size_t i = 0; i < m.codes.size(); ++i)
            meta["channels"].push_back({{"index", i}, {"code", m.codes[i]}, {"archived", true}});
        m_db.exec("INSERT INTO channel_sets (station_id, version, received_utc, period, utc_offset, codes, meta)"
                  " VALUES ($1, $2, $3, 1, $4, $5::text[], $6::jsonb)",
            {station, std::to_string(v.version), std::to_string(receivedUtc), std::to_string(v.utcOffset),
                textArray(m.codes), meta.dump()});
        ++result.versions;
        return &v;
    }
    const int newest = s.versions.back().version;
    Version& v = addVersion(s, Version{0, s.versions.back().period, s.versions.back().utcOffset, m.codes});
    m_db.exec("INSERT INTO channel_sets (station_id, version, received_utc, period, utc_offset, zone, codes, meta)"
              " SELECT station_id, $2, $3, period, utc_offset, zone, $4::text[], meta"
              " FROM channel_sets WHERE station_id = $1 AND version = $5",
        {station, std::to_string(v.version), std::to_string(receivedUtc), textArray(m.codes), std::to_string(newest)});
    ++result.versions;
    return &v;
}

void StoreWriter::storeAlarm(const Station& s, const AlarmMessage& m, std::int64_t receivedUtc, WriteResult& result)
{
    const auto optionalInt = [](const std::optional<std::int64_t>& v) -> db::Param {
        return v ? db::Param(std::to_string(*v)) : std::nullopt;
    };
    db::Param limit;
    if (m.limit) {
        char buffer[32];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *m.limit);
        limit = std::string(buffer, end);
    }
    const db::Result r = m_db.exec(
        "INSERT INTO alarms (station_id, utc, time, code, kind, limit_value, line, received_utc, payload)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::jsonb) ON CONFLICT DO NOTHING RETURNING 1",
        {std::to_string(s.id), optionalInt(m.utc), m.time, m.code, m.kind, limit, m.text, std::to_string(receivedUtc),
            m.payload});
    result.alarms += r.rows();
}

void StoreWriter::storeAlarmState(const Station& s, const AlarmStateMessage& m)
{
    // Retained states may come back out of order over a reconnect: an older
    // one never replaces a newer.
    m_db.exec("INSERT INTO alarm_states (station_id, utc, active, unacknowledged, payload)"
              " VALUES ($1, $2, $3, $4, $5::jsonb)"
              " ON CONFLICT (station_id) DO UPDATE SET utc = EXCLUDED.utc, active = EXCLUDED.active,"
              " unacknowledged = EXCLUDED.unacknowledged, payload = EXCLUDED.payload"
              " WHERE alarm_states.utc <= EXCLUDED.utc",
        {std::to_string(s.id), std::to_string(m.utc), std::to_string(m.active), std::to_string(m.unacknowledged),
            m.payload});
}

void StoreWriter::storeSlots(const std::string& rows, WriteResult& result)
{
    m_db.copyIn("COPY slot_staging (station_id, day, slot, utc, version, vals, arrival) FROM STDIN", rows);
    // The latest copy of each slot of the batch; a stored slot is rewritten
    // only when it differs, and every hour so changed is marked dirty.
    // (Whether a row was new is told by a look at slots before the insert:
    // the insert's own system columns are out of reach on a partitioned table.)
    const db::Result r = m_db.exec(
        "WITH latest AS ("
        "  SELECT DISTINCT ON (station_id, day, slot) station_id, day, slot, utc, version, vals"
        "  FROM slot_staging ORDER BY station_id, day, slot, arrival DESC"
        "), known AS ("
        "  SELECT l.station_id, l.day, l.slot FROM latest l"
        "  JOIN slots s ON s.station_id = l.station_id AND s.day = l.day AND s.slot = l.slot"
        "), stored AS ("
        "  INSERT INTO slots (station_id, day, slot, utc, version, vals)"
        "  SELECT station_id, day, slot, utc, version, vals FROM latest"
        "  ON CONFLICT (station_id, day, slot) DO UPDATE"
        "  SET utc = EXCLUDED.utc, version = EXCLUDED.version, vals = EXCLUDED.vals"
        "  WHERE (slots.utc, slots.version, slots.vals) IS DISTINCT FROM (EXCLUDED.utc, EXCLUDED.version, EXCLUDED.vals)"
        "  RETURNING station_id, day, slot, version, utc"
        "), dirty AS ("
        "  INSERT INTO dirty_hours (station_id, day, hour, touched)"
        "  SELECT DISTINCT s.station_id, s.day, least(23, s.slot * c.period / 3600), now()"
        "  FROM stored s JOIN channel_sets c ON c.station_id = s.station_id AND c.version = s.version"
        "  ON CONFLICT (station_id, day, hour) DO UPDATE SET touched = EXCLUDED.touched"
        ")"
        " SELECT s.utc, k.slot IS NULL FROM stored s"
        " LEFT JOIN known k ON k.station_id = s.station_id AND k.day = s.day AND k.slot = s.slot");
    r.expectShape(2);
    for (int row = 0; row < r.rows(); ++row) {
        result.storedUtc.push_back(toInt64(r.field(row, 0)));
        if (r.field(row, 1) == "t")
            ++result.slotsNew;
        else
            ++result.slotsReplaced;
    }
}

namespace {

// The server refused a value itself (a text it cannot hold, a number out of
// range): writing the same message again fails again.
bool refusedValue(const db::Error& e)
{
    return !e.connectionLost && (e.sqlstate.rfind("22", 0) == 0 || e.sqlstate.rfind("54", 0) == 0);
}

void add(WriteResult& total, const WriteResult& one)
{
    total.slotsNew += one.slotsNew;
    total.slotsReplaced += one.slotsReplaced;
    total.repeats += one.repeats;
    total.rejected += one.rejected;
    total.alarms += one.alarms;
    total.metas += one.metas;
    total.versions += one.versions;
    total.storedUtc.insert(total.storedUtc.end(), one.storedUtc.begin(), one.storedUtc.end());
}

} // namespace

WriteResult StoreWriter::write(const std::vector<Incoming>& batch)
{
    try {
        return writeOnce(batch);
    } catch (const db::Error& e) {
        if (!refusedValue(e))
            throw;
    }
    // One message the server will never take must not hold up the rest of
    // the batch, retried for ever: each message goes alone, in order (so a
    // later copy of a slot still wins), and the ones refused are told.
    WriteResult total;
    for (const Incoming& in : batch) {
        try {
            add(total, writeOnce({in}));
        } catch (const db::Error& e) {
            if (!refusedValue(e))
                throw;
            ++total.refused;
            total.refusals.push_back("station \"" + in.station + "\": " + e.what());
        }
    }
    return total;
}

WriteResult StoreWriter::writeOnce(const std::vector<Incoming>& batch)
{
    std::set<Day> days;
    for (const Incoming& in : batch)
        if (const auto* v = std::get_if<ValuesMessage>(&in.message); v != nullptr && validDay(v->day))
            days.insert(v->day);
    ensureSlotPartitions(days);

    WriteResult result;
    m_db.script("BEGIN");
    try {
        std::map<std::string, Station> stations = loadStations(batch);
        std::string rows;
        int staged = 0;
        int arrival = 0;
        for (const Incoming& in : batch) {
            ++arrival;
            if (std::holds_alternative<LiveMessage>(in.message))
                continue;
            Station& s = stations.at(in.station);
            std::visit(
                [&](const auto& m) {
                    using T = std::decay_t<decltype(m)>;
                    if constexpr (std::is_same_v<T, StateMessage>) {
                        storeState(s, m, in.receivedUtc);
                    } else if constexpr (std::is_same_v<T, MetaMessage>) {
                        storeMeta(s, m, in.receivedUtc, result);
                    } else if constexpr (std::is_same_v<T, ValuesMessage>) {
                        if (!validDay(m.day) || m.slot < 0) {
                            ++result.rejected;
                            return;
                        }
                        const Version* v = versionFor(s, in.station, m, in.receivedUtc, result);
                        if (m.slot > secondsPerDay / v->period) {
                            ++result.rejected;
                            return;
                        }
                        rows += std::to_string(s.id) + '\t' + isoDay(m.day) + '\t' + std::to_string(m.slot) + '\t'
                            + std::to_string(m.utc) + '\t' + std::to_string(v->version) + "\t{";
                        for (std::size_t i = 0; i < m.codes.size(); ++i) {
                            if (i > 0)
                                rows += ',';
                            appendFloat(rows, i < m.values.size() ? m.values[i] : std::nullopt);
                        }
                        rows += "}\t" + std::to_string(arrival) + '\n';
                        ++staged;
                    } else if constexpr (std::is_same_v<T, AlarmMessage>) {
                        storeAlarm(s, m, in.receivedUtc, result);
                    } else if constexpr (std::is_same_v<T, AlarmStateMessage>) {
                        storeAlarmState(s, m);
                    }
                },
                in.message);
        }
        if (staged > 0)
            storeSlots(rows, result);
        result.repeats = staged - result.slotsNew - result.slotsReplaced;
        m_db.script("COMMIT");
    } catch (...) {
        m_db.rollBackQuietly();
        throw;
    }
    return result;
}

} // namespace central
