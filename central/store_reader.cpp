/*
 * Reads back what the store holds: one channel's day, a table of a day's channels, a series of
 * minima and maxima over a time range, and alarm lines. The three channel reads first load the
 * station with its versions, whose periods, offsets and code lists are needed to interpret the
 * stored arrays. They then combine two sources: compacted rows from hours, and raw slots for the
 * hours listed in dirty_hours, so that an hour is taken from one source and not from both. Gaps
 * are NaN throughout, and a failed lookup returns nullopt, with the reason in Missing where the
 * caller passes a place for it.
 */
#include "central/store_reader.h"

#include "central/pg_binary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace central {

namespace {

using namespace pg_binary;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string dayText(Day d)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// Counts days from 1970-01-01 without regard to a zone, so 1970-01-02 gives 1. Multiplied by 86400
// it is midnight UTC; readDay subtracts the station's offset to get local midnight.
std::int64_t epochDay(Day d)
{
    using namespace std::chrono;
    const year_month_day ymd{year{d.year}, month{static_cast<unsigned>(d.month)}, day{static_cast<unsigned>(d.day)}};
    return sys_days{ymd}.time_since_epoch().count();
}

// The inverse of epochDay, as ISO text. The caller adds the utc offset before dividing by 86400 if
// it wants a local day.
std::string dayOfEpoch(std::int64_t days)
{
    using namespace std::chrono;
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    return dayText({static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                    static_cast<int>(static_cast<unsigned>(ymd.day()))});
}

// A text[] literal of codes, every element quoted.
std::string textArray(const std::vector<std::string>& items)
{
    std::string s = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            s += ',';
        s += '"';
        for (char c : items[i]) {
            // Inside a quoted element only the quote and the backslash need escaping. Quoting
            // every element keeps commas, braces, empty strings and the word NULL plain text.
            if (c == '"' || c == '\\')
                s += '\\';
            s += c;
        }
        s += '"';
    }
    return s + "}";
}

// An empty list gives {}, which matters to readDay: hour = ANY('{}') is false, so without dirty
// hours its NOT lets every compacted hour through.
std::string intArray(const std::vector<std::int64_t>& items)
{
    std::string s = "{";
    for (std::size_t i = 0; i < items.size(); ++i)
        s += (i ? "," : "") + std::to_string(items[i]);
    return s + "}";
}

std::vector<std::string> parseTextArray(std::string_view t)
{
    // The text form of text[]: {a,"b c"}; elements with specials are quoted.
    std::vector<std::string> out;
    if (t.size() < 2)
        return out;
    std::size_t i = 1;
    while (i < t.size() - 1) {
        std::string item;
        if (t[i] == '"') {
            for (++i; i < t.size() && t[i] != '"'; ++i) {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the element.
                if (t[i] == '\\')
                    ++i;
                item += t[i];
            }
            ++i;
        } else {
            for (; i < t.size() - 1 && t[i] != ','; ++i)
                item += t[i];
        }
        out.push_back(item);
        if (i < t.size() && t[i] == ',')
            ++i;
    }
    return out;
}

} // namespace

// The code's place in each version's values, 1-based, indexed by version
// (NULL: not in that version), for picking it out of a slot's array.
std::string StoreReader::positionByVersion(const Station& st, const std::string& code)
{
    // Versions {A,B} as 1 and {A,C} as 2 give {NULL,2} for code C. The queries subscript a slot's
    // vals with the entry of its version; a NULL subscript yields NULL, so a slot of version 1 has
    // no value for C instead of the value of B. Numbers missing among the versions stay NULL too.
    int top = 0;
    for (const Version& v : st.versions)
        top = std::max(top, v.version);
    std::vector<std::string> at(static_cast<std::size_t>(std::max(top, 0)), "NULL");
    for (const Version& v : st.versions) {
        const auto it = std::find(v.codes.begin(), v.codes.end(), code);
        if (v.version > 0 && it != v.codes.end())
            at[static_cast<std::size_t>(v.version - 1)] = std::to_string(it - v.codes.begin() + 1);
    }
    std::string s = "{";
    for (std::size_t i = 0; i < at.size(); ++i)
        s += (i ? "," : "") + at[i];
    return s + "}";
}

namespace {

// The slot at 24:00 belongs to hour 23: slot 8640 of period 10 is at 86400 s, which would be hour
// 24 without the limit. With period 7, slot 514 (3598 s) is hour 0 and slot 515 (3605 s) is hour
// 1.
int hourOf(std::int64_t slot, int period) { return static_cast<int>(std::min<std::int64_t>(23, slot * period / 3600)); }

// One more than the whole periods in a day, since slot 0 and the slot at 24:00 both count: period
// 10 has slots 0 to 8640, so 8641.
int slotsOf(int period) { return 86400 / period + 1; }

} // namespace

std::optional<StoreReader::Station> StoreReader::station(const std::string& mqttId)
{
    // The LEFT JOIN keeps a station that has no version yet as one row of NULLs, skipped below, so
    // callers can tell it from an unknown station, which has no row. The order by version makes
    // versions.back() the newest, which readDay and dayTable rely on.
    const db::Result r = m_db.exec(
        "SELECT s.id, c.version, c.period, c.utc_offset, c.codes, c.meta FROM stations s "
        "LEFT JOIN channel_sets c ON c.station_id = s.id WHERE s.mqtt_id = $1 ORDER BY c.version",
        {mqttId});
    r.expectShape(6);
    if (r.rows() == 0)
        return std::nullopt;
    Station st;
    st.id = std::stoi(std::string(r.field(0, 0)));
    for (int i = 0; i < r.rows(); ++i) {
        if (r.isNull(i, 1))
            continue;
        Version v;
        v.version = std::stoi(std::string(r.field(i, 1)));
        v.period = std::stoi(std::string(r.field(i, 2)));
        v.utcOffset = std::stoi(std::string(r.field(i, 3)));
        v.codes = parseTextArray(r.field(i, 4));
        v.meta = std::string(r.field(i, 5));
        st.versions.push_back(std::move(v));
    }
    return st;
}

// Fills out with one column per code, in the order of codes, each with slotsOf(period) entries.
// The station must have at least one version, which both callers check first. The codes should be
// distinct: the column map keeps the first place of a repeated code, and its later column would
// stay NaN.
void StoreReader::readDay(const Station& st, Day day, const std::vector<std::string>& codes, int& period,
                          std::int64_t& slot0Utc, std::vector<std::vector<float>>& out)
{
    const std::string id = std::to_string(st.id);
    const std::string date = dayText(day);
    const Version& newest = st.versions.back();

    // A dirty hour's compacted row may lack slots that came after it was written, so these hours
    // are read from slots below and left out of the query on hours.
    std::set<int> dirty;
    {
        const db::Result r = m_db.exec("SELECT hour FROM dirty_hours WHERE station_id = $1 AND day = $2", {id, date});
        for (int i = 0; i < r.rows(); ++i)
            dirty.insert(std::stoi(std::string(r.field(i, 0))));
    }
    // The day's period: that of the newest version with raw slots that day;
    // once those are gone, that of the day's last compacted hour.
    std::optional<int> dayPeriod;
    {
        const db::Result r = m_db.exec(
            "SELECT c.period FROM channel_sets c WHERE c.station_id = $1 AND EXISTS "
            "(SELECT 1 FROM slots s WHERE s.station_id = $1 AND s.day = $2 AND s.version = c.version) "
            "ORDER BY c.version DESC LIMIT 1",
            {id, date});
        if (r.rows() > 0)
            dayPeriod = std::stoi(std::string(r.field(0, 0)));
    }
    if (!dayPeriod) {
        const db::Result r = m_db.exec(
            "SELECT period FROM hours WHERE station_id = $1 AND day = $2 ORDER BY hour DESC LIMIT 1", {id, date});
        if (r.rows() > 0)
            dayPeriod = std::stoi(std::string(r.field(0, 0)));
    }
    period = dayPeriod.value_or(newest.period);
    const auto n = static_cast<std::size_t>(slotsOf(period));
    // Every entry starts as NaN, so slots that neither source supplies need no further handling.
    out.assign(codes.size(), std::vector<float>(n, kNaN));
    std::map<std::string, std::size_t> column;
    for (std::size_t j = 0; j < codes.size(); ++j)
        column.emplace(codes[j], j);

    // A slot of another period lands where its time falls in this day's slots.
    auto put = [&](std::size_t j, std::int64_t slot, int slotPeriod, float v) {
        // On a day of period 10, slot 25 of period 1 lands at 25 * 1 / 10 = 2, together with slots
        // 20 to 29, and the last one written stays. A slot of a longer period fills one entry and
        // leaves those after it as they were.
        const std::int64_t at = slotPeriod == period ? slot : slot * slotPeriod / period;
        if (at >= 0 && static_cast<std::size_t>(at) < n)
            out[j][static_cast<std::size_t>(at)] = v;
    };
    // The earliest stored hour, and in it the earliest slot, gives slot 0's utc.
    std::pair<int, std::int64_t> earliest{24, 0};
    std::optional<std::int64_t> earliestSlot0;
    auto consider = [&](int hour, std::int64_t slot, std::int64_t s0) {
        // Pairs compare by hour first, then by slot. The starting hour 24 is beyond any real one,
        // so the first candidate is taken.
        if (std::pair{hour, slot} < earliest) {
            earliest = {hour, slot};
            earliestSlot0 = s0;
        }
    };

    std::vector<std::int64_t> dirtyList(dirty.begin(), dirty.end());
    std::vector<float> vals;
    {
        // A code without a row for some hour simply stays NaN there. This result is read with the
        // binary decoders, unlike the small text results above.
        const db::Result r = m_db.exec(
            "SELECT hour, code, period, first_slot, first_utc, vals FROM hours "
            "WHERE station_id = $1 AND day = $2 AND code = ANY($3::text[]) AND NOT (hour = ANY($4::smallint[]))",
            {id, date, textArray(codes), intArray(dirtyList)}, true);
        r.expectShape(6);
        for (int i = 0; i < r.rows(); ++i) {
            const auto hour = static_cast<int>(intField(r, i, 0));
            const auto it = column.find(std::string(r.field(i, 1)));
            const auto p = static_cast<int>(intField(r, i, 2));
            const std::int64_t first = intField(r, i, 3);
            const std::int64_t firstUtc = intField(r, i, 4);
            if (it == column.end() || p <= 0)
                continue;
            decodeRealArray(r.field(i, 5), vals);
            for (std::size_t k = 0; k < vals.size(); ++k)
                put(it->second, first + static_cast<std::int64_t>(k), p, vals[k]);
            // first_utc is the time of first_slot, so going back first * p seconds reaches slot 0:
            // for first slot 360 of period 10, that is 3600 s.
            consider(hour, first, firstUtc - first * p);
        }
    }

    if (!dirty.empty()) {
        // The slot ranges of the dirty hours under every period of the
        // station, merged; the exact hour is checked per slot below.
        int minP = INT_MAX, maxP = 1;
        // The same hour has different slot numbers under different periods, and the longest period
        // gives the lowest numbers. The lower bound therefore uses maxP and the upper one minP.
        for (const Version& v : st.versions) {
            minP = std::min(minP, v.period);
            maxP = std::max(maxP, v.period);
        }
        std::vector<std::int64_t> lo, hi;
        for (int h : dirty) {
            // With periods 1 and 10, hour 1 becomes 360 to 7200, which covers both 360 to 719 at
            // ten seconds and 3600 to 7199 at one.
            const std::int64_t a = static_cast<std::int64_t>(h) * 3600 / maxP;
            // Hour 23 has no upper bound, so that the slot at 24:00 is included.
            const std::int64_t b = h == 23 ? INT_MAX : (static_cast<std::int64_t>(h) + 1) * 3600 / minP;
            // The set yields hours in ascending order, so comparing with the last range is enough.
            // With period 10, hours 0 and 1 give 0 to 360 and 360 to 720, merged to 0 to 720; left
            // apart, slot 360 would join both ranges and come twice.
            if (!hi.empty() && a <= hi.back() + 1)
                hi.back() = std::max(hi.back(), b);
            else {
                lo.push_back(a);
                hi.push_back(b);
            }
        }
        std::map<int, const Version*> byVersion;
        std::map<int, std::vector<int>> columnsOf; // version → index in its codes of each column, -1: none
        for (const Version& v : st.versions) {
            byVersion[v.version] = &v;
            std::vector<int>& m = columnsOf[v.version];
            m.assign(codes.size(), -1);
            for (std::size_t k = 0; k < v.codes.size(); ++k)
                if (const auto it = column.find(v.codes[k]); it != column.end())
                    m[it->second] = static_cast<int>(k);
        }
        // One row a version, its slots as arrays: a day of raw slots is one
        // row, not tens of thousands. The arrays of one row are built from
        // the same rows in the same order, so no sort is needed to keep
        // them aligned. One code is picked out in the server; several come
        // as the whole value arrays.
        const bool one = codes.size() == 1;
        // unnest pairs the two bound arrays element by element. Grouping by version also matters
        // for whole value arrays: array_agg stacks arrays only if they have equal lengths, and the
        // length follows the version's codes. In the single-code form a missing value is a NULL
        // element, so the arrays still line up.
        const db::Result r = m_db.exec(
            std::string("SELECT s.version, array_agg(s.slot), array_agg(s.utc), ")
                + (one ? "array_agg(s.vals[($5::int[])[s.version]]) " : "array_agg(s.vals) ")
                + "FROM unnest($3::int[], $4::int[]) AS r(lo, hi) "
                  "JOIN slots s ON s.station_id = $1 AND s.day = $2 AND s.slot BETWEEN r.lo AND r.hi "
                  "GROUP BY s.version",
            one ? std::vector<db::Param>{id, date, intArray(lo), intArray(hi), positionByVersion(st, codes[0])}
                : std::vector<db::Param>{id, date, intArray(lo), intArray(hi)},
            true);
        r.expectShape(4);
        std::vector<std::int32_t> slotList;
        std::vector<std::int64_t> utcList;
        for (int i = 0; i < r.rows(); ++i) {
            const auto version = static_cast<int>(intField(r, i, 0));
            const auto v = byVersion.find(version);
            // Without the version's period and codes, its slots can be neither placed in time nor
            // split into columns.
            if (v == byVersion.end())
                continue;
            decodeIntArray(r.field(i, 1), slotList);
            decodeIntArray(r.field(i, 2), utcList);
            decodeRealArray(r.field(i, 3), vals);
            const int p = v->second->period;
            const std::size_t width = one ? 1 : v->second->codes.size();
            // The values come as one flat run of width per slot: three slots of two codes are six
            // floats, and the second code of the third slot is at 2 * 2 + 1 = 5. The check keeps
            // that indexing within the arrays.
            if (utcList.size() != slotList.size() || vals.size() != slotList.size() * width)
                throw db::Error("unexpected result: raw slots of uneven arrays", {}, false);
            std::vector<int> m = columnsOf[version];
            // The server has already picked the code out, so its value is at index 0 of a width of
            // one, wherever it stands in the version's list. A version without the code keeps -1.
            if (one)
                m[0] = m[0] >= 0 ? 0 : -1;
            for (std::size_t k = 0; k < slotList.size(); ++k) {
                const std::int64_t slot = slotList[k];
                const int hour = hourOf(slot, p);
                // The ranges are wider than the hours. With period 10 and only hour 1 dirty, slot
                // 720 is fetched too, but it belongs to hour 2, which was already taken from its
                // compacted row.
                if (!dirty.count(hour))
                    continue;
                for (std::size_t j = 0; j < codes.size(); ++j)
                    if (m[j] >= 0)
                        put(j, slot, p, vals[k * width + static_cast<std::size_t>(m[j])]);
                // Done even if the version has none of the wanted codes, since only the slot's
                // time matters here.
                consider(hour, slot, utcList[k] - slot * p);
            }
        }
    }
    // Nothing stored: local midnight by the newest version's offset.
    slot0Utc = earliestSlot0.value_or(epochDay(day) * 86400 - newest.utcOffset);
}

// The checks go from station to version to code, and the first that fails is reported. A known
// code with nothing stored that day is not a failure: it returns a day full of NaN.
std::optional<ChannelDay> StoreReader::day(const std::string& mqttId, const std::string& code, Day day,
                                           Missing* missing)
{
    auto fail = [&](Missing m) {
        if (missing)
            *missing = m;
        return std::nullopt;
    };
    const auto st = station(mqttId);
    if (!st)
        return fail(Missing::Station);
    if (st->versions.empty())
        return fail(Missing::Version);
    const bool known = std::any_of(st->versions.begin(), st->versions.end(), [&](const Version& v) {
        return std::find(v.codes.begin(), v.codes.end(), code) != v.codes.end();
    });
    if (!known)
        return fail(Missing::Code);
    ChannelDay d;
    std::vector<std::vector<float>> out;
    readDay(*st, day, {code}, d.period, d.slot0Utc, out);
    d.values = std::move(out[0]);
    return d;
}

std::optional<DayTable> StoreReader::dayTable(const std::string& mqttId, Day day, Missing* missing)
{
    const auto st = station(mqttId);
    if (!st || st->versions.empty()) {
        if (missing)
            *missing = st ? Missing::Version : Missing::Station;
        return std::nullopt;
    }
    const std::string id = std::to_string(st->id);
    const std::string date = dayText(day);
    // The day's codes: those of the versions its raw slots were stored
    // under, newest first, then any compacted code not among them.
    std::set<int> versions;
    {
        const db::Result r =
            m_db.exec("SELECT DISTINCT version FROM slots WHERE station_id = $1 AND day = $2", {id, date});
        for (int i = 0; i < r.rows(); ++i)
            versions.insert(std::stoi(std::string(r.field(i, 0))));
    }
    std::vector<std::string> codes;
    // Keeps the first place of each code, so the order of the calls sets the order of the columns.
    auto add = [&](const std::string& c) {
        if (std::find(codes.begin(), codes.end(), c) == codes.end())
            codes.push_back(c);
    };
    // With raw slots under version 1 {A,B} and version 2 {A,C}, the columns are A, C, B.
    for (auto v = st->versions.rbegin(); v != st->versions.rend(); ++v)
        if (versions.count(v->version))
            for (const std::string& c : v->codes)
                add(c);
    {
        const db::Result r = m_db.exec(
            "SELECT DISTINCT code FROM hours WHERE station_id = $1 AND day = $2 ORDER BY code", {id, date});
        for (int i = 0; i < r.rows(); ++i)
            add(std::string(r.field(i, 0)));
    }
    // With nothing stored that day, the table still has the newest version's columns, all NaN.
    if (codes.empty())
        codes = st->versions.back().codes;

    DayTable t;
    std::vector<std::vector<float>> out;
    readDay(*st, day, codes, t.period, t.slot0Utc, out);
    for (std::size_t j = 0; j < codes.size(); ++j) {
        TableColumn c;
        c.code = codes[j];
        // Named by the newest meta that lists the code.
        for (auto v = st->versions.rbegin(); v != st->versions.rend() && c.name.empty() && c.unit.empty(); ++v) {
            // With exceptions turned off, malformed text gives a discarded value, which is not an
            // object, so the search moves on to an older version.
            const auto meta = nlohmann::json::parse(v->meta, nullptr, false);
            if (!meta.is_object() || !meta.contains("channels") || !meta["channels"].is_array())
                continue;
            for (const auto& ch : meta["channels"]) {
                if (!ch.is_object() || ch.value("code", std::string()) != c.code)
                    continue;
                // If both name and unit turn out empty, the outer loop goes on to older versions.
                c.name = ch.value("name", std::string());
                c.unit = ch.value("unit", std::string());
                c.decimals = ch.value("decimals", 0);
                break;
            }
        }
        c.values = std::move(out[j]);
        t.columns.push_back(std::move(c));
    }
    return t;
}

// Covers from up to but not including to, with the minimum and maximum of each bucket, NaN where a
// bucket has no value. Needs buckets above zero, as it is a divisor.
std::optional<RangeSeries> StoreReader::range(const std::string& mqttId, const std::string& code,
                                              std::int64_t from, std::int64_t to, int buckets, Missing* missing)
{
    const auto st = station(mqttId);
    auto fail = [&](Missing m) {
        if (missing)
            *missing = m;
        return std::nullopt;
    };
    if (!st)
        return fail(Missing::Station);
    if (st->versions.empty())
        return fail(Missing::Version);
    // The offset may differ between versions, and with it the local day a moment falls in, so the
    // day bounds below use both extremes.
    int minOffset = INT_MAX, maxOffset = INT_MIN;
    bool known = false;
    for (const Version& v : st->versions) {
        minOffset = std::min(minOffset, v.utcOffset);
        maxOffset = std::max(maxOffset, v.utcOffset);
        known = known || std::find(v.codes.begin(), v.codes.end(), code) != v.codes.end();
    }
    if (!known)
        return fail(Missing::Code);

    RangeSeries s;
    const std::int64_t span = to - from;
    // Rounded up, so there are never more buckets than asked for: a span of 3600 s in 1000 buckets
    // gives buckets of 4 s, and 900 of them. The last bucket may reach past the end of the span.
    s.bucket = std::max<std::int64_t>(1, (span + buckets - 1) / buckets);
    const std::int64_t n = (span + s.bucket - 1) / s.bucket;
    s.t.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        s.t[static_cast<std::size_t>(i)] = from + i * s.bucket;
    s.min.assign(static_cast<std::size_t>(n), kNaN);
    s.max.assign(static_cast<std::size_t>(n), kNaN);
    auto add = [&](std::int64_t utc, float lo, float hi) {
        if (utc >= to || std::isnan(lo) || std::isnan(hi))
            return;
        // A minute that began before from but reaches into the span counts in the first bucket. As
        // utc is below to here, the index stays below n.
        const auto b = static_cast<std::size_t>((std::max(utc, from) - from) / s.bucket);
        // Comparisons with NaN are false, so an empty bucket needs its own test to take its first
        // value.
        if (std::isnan(s.min[b]) || lo < s.min[b])
            s.min[b] = lo;
        if (std::isnan(s.max[b]) || hi > s.max[b])
            s.max[b] = hi;
    };

    const std::string id = std::to_string(st->id);
    // The local days that can hold [from, to): a day's slots lie within it
    // and its last slot at 24:00.
    const std::string dayLo = dayOfEpoch((from + minOffset) / 86400 - 1);
    // The spare day at each end matters at midnight: if from is local midnight of 5 January, the
    // slot at 24:00 of 4 January has that very time but is stored under the 4th.
    const std::string dayHi = dayOfEpoch((to + maxOffset) / 86400 + 1);
    // The lo and hi arrays have one entry per minute, so they serve only buckets of a minute or
    // more, where they save reading every value. A minute counts wholly in the bucket where it
    // starts, even if it runs into the next.
    const bool byMinute = s.bucket >= 60;
    std::vector<float> a, b;
    {
        // Dirty hours are left out here and come from the raw query below. The NULL array keeps
        // the shape at six columns in both forms.
        const db::Result r = m_db.exec(
            std::string("SELECT h.hour, h.period, h.first_slot, h.first_utc, ")
                + (byMinute ? "h.lo, h.hi" : "h.vals, NULL::real[]")
                + " FROM hours h WHERE h.station_id = $1 AND h.code = $2 AND h.day BETWEEN $3 AND $4 "
                  "AND NOT EXISTS (SELECT 1 FROM dirty_hours d WHERE d.station_id = $1 AND d.day = h.day "
                  "AND d.hour = h.hour)",
            {id, code, dayLo, dayHi}, true);
        r.expectShape(6);
        for (int i = 0; i < r.rows(); ++i) {
            const std::int64_t hour = intField(r, i, 0);
            const std::int64_t p = intField(r, i, 1);
            const std::int64_t first = intField(r, i, 2);
            const std::int64_t firstUtc = intField(r, i, 3);
            // The first slot can lie after the start of its hour: with period 7, hour 1 starts at
            // slot 515, at 3605 s, so the hour began 5 s before first_utc.
            if (byMinute) {
                // Minute m of the hour starts m × 60 s after the hour.
                const std::int64_t hourUtc = firstUtc - (first * p - hour * 3600);
                // A coarse test that spares decoding the arrays of hours outside the span; the
                // test on each minute below is the exact one.
                if (hourUtc + 3660 <= from || hourUtc >= to)
                    continue;
                decodeRealArray(r.field(i, 4), a);
                decodeRealArray(r.field(i, 5), b);
                for (std::size_t m = 0; m < a.size() && m < b.size(); ++m) {
                    const std::int64_t t = hourUtc + static_cast<std::int64_t>(m) * 60;
                    if (t + 60 > from)
                        add(t, a[m], b[m]);
                }
            } else {
                decodeRealArray(r.field(i, 4), a);
                for (std::size_t k = 0; k < a.size(); ++k) {
                    const std::int64_t t = firstUtc + static_cast<std::int64_t>(k) * p;
                    // A single value belongs to one moment, so unlike a minute it is dropped if it
                    // lies before from.
                    if (t >= from)
                        add(t, a[k], a[k]);
                }
            }
        }
    }
    {
        // Raw slots of the dirty hours within the span, each hour's by its
        // slot range (under any period of the station) on the key's index,
        // the exact hour checked by the slot's own version.
        int minP = INT_MAX, maxP = 1;
        for (const Version& v : st->versions) {
            minP = std::min(minP, v.period);
            maxP = std::max(maxP, v.period);
        }
        // The slot ranges of neighbouring hours can overlap when periods differ, so the last
        // condition, the same rule as hourOf, ties each slot to one hour by its own version's
        // period. With periods 1 and 10, slot 3600 is within the range of hour 1, but at ten
        // seconds it belongs to hour 10.
        const db::Result r = m_db.exec(
            "SELECT s.utc, s.vals[($2::int[])[s.version]] "
            "FROM dirty_hours d JOIN slots s ON s.station_id = d.station_id AND s.day = d.day "
            "AND s.slot >= d.hour * 3600 / $7::int "
            "AND s.slot <= CASE WHEN d.hour = 23 THEN 2147483647 ELSE (d.hour + 1) * 3600 / $8::int END "
            "JOIN channel_sets c ON c.station_id = s.station_id AND c.version = s.version "
            "WHERE d.station_id = $1 AND d.day BETWEEN $3 AND $4 AND s.utc >= $5 AND s.utc < $6 "
            "AND LEAST(23, s.slot * c.period / 3600) = d.hour",
            {id, positionByVersion(*st, code), dayLo, dayHi, std::to_string(from), std::to_string(to),
             std::to_string(maxP), std::to_string(minP)},
            true);
        r.expectShape(2);
        for (int i = 0; i < r.rows(); ++i) {
            // NULL means that the slot's version lacks the code or that the slot came without a
            // value.
            if (r.isNull(i, 1))
                continue;
            const float v = std::bit_cast<float>(be32(r.field(i, 1).data()));
            add(intField(r, i, 0), v, v);
        }
    }
    return s;
}

// An empty mqttId asks for the alarms of all stations. An unknown station gives nullopt, a known
// one without matching lines an empty list.
std::optional<std::vector<AlarmRow>> StoreReader::alarms(const std::string& mqttId,
                                                         std::optional<std::int64_t> from,
                                                         std::optional<std::int64_t> to, int limit)
{
    db::Param station;
    if (!mqttId.empty()) {
        const db::Result r = m_db.exec("SELECT id FROM stations WHERE mqtt_id = $1", {mqttId});
        if (r.rows() == 0)
            return std::nullopt;
        station = std::string(r.field(0, 0));
    }
    auto opt = [](std::optional<std::int64_t> v) { return v ? db::Param(std::to_string(*v)) : db::Param(); };
    // A NULL parameter switches its condition off. A line without utc meets neither time bound, so
    // it appears only when from and to are both open, and then after the stamped ones. The time of
    // receipt and then the row's place in the table settle ties.
    const db::Result r = m_db.exec(
        "SELECT s.mqtt_id, a.utc, a.time, a.code, a.kind, a.limit_value, a.line FROM alarms a "
        "JOIN stations s ON s.id = a.station_id "
        "WHERE ($1::int IS NULL OR a.station_id = $1::int) AND ($2::bigint IS NULL OR a.utc >= $2::bigint) "
        "AND ($3::bigint IS NULL OR a.utc < $3::bigint) "
        "ORDER BY a.utc DESC NULLS LAST, a.received_utc DESC, a.ctid DESC LIMIT $4::int",
        {station, opt(from), opt(to), std::to_string(limit)});
    r.expectShape(7);
    std::vector<AlarmRow> rows;
    rows.reserve(static_cast<std::size_t>(r.rows()));
    // Keeps NULL apart from an empty string.
    auto text = [&](int i, int c) {
        return r.isNull(i, c) ? std::optional<std::string>() : std::optional<std::string>(std::string(r.field(i, c)));
    };
    for (int i = 0; i < r.rows(); ++i) {
        AlarmRow a;
        a.station = std::string(r.field(i, 0));
        if (!r.isNull(i, 1))
            a.utc = std::stoll(std::string(r.field(i, 1)));
        a.time = text(i, 2);
        a.code = text(i, 3);
        a.kind = std::string(r.field(i, 4));
        if (!r.isNull(i, 5))
            a.limit = std::stod(std::string(r.field(i, 5)));
        a.text = std::string(r.field(i, 6));
        rows.push_back(std::move(a));
    }
    return rows;
}

// A round trip to the server that reads no table.
void StoreReader::ping() { m_db.exec("SELECT 1"); }

} // namespace central
