/*
 * Builds the JSON texts by appending to one string: each payload function opens a brace, and
 * appendKey, appendString and appendNumber add the members and keep commas, quoting and numbers
 * valid. Journal lines go the other way first: parseJournalLine cuts a line into a JournalEntry,
 * which alarmPayload then writes out. Slot times and journal stamps meet in utcSeconds, which uses
 * a given offset or else the time zone. The functions share no state, so the order of calls
 * matters only within one string.
 */
#include "publish/payloads.h"

#include "core/channel_table.h"
#include "formats/day_file.h"
#include "platform/time_zone.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace publish {

namespace {

// Escapes just what JSON demands: the quote, the backslash and control bytes. Bytes from 0x80 up
// are copied as they are, so the output is valid UTF-8 only if the input is.
void appendString(std::string& out, std::string_view s)
{
    out += '"';
    for (const char ch : s) {
        // Where char is signed, a Cyrillic byte would be negative, pass the test for control bytes
        // below and be written as an escape.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// The shortest text that reads back as the same number.
template <class T>
void appendNumber(std::string& out, T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(v)) {
            out += "null"; // JSON has no infinities
            return;
        }
    }
    // Enough for the longest results: 20 characters for a 64-bit integer and 24 for a double in
    // shortest form. That is why the error code in r is not consulted.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Decides on the comma by the last character alone: after an opening brace none is needed, after
// anything else one is. A string value ending in a brace does not confuse it, since its closing
// quote comes last. out must not be empty, because back() needs a character.
void appendKey(std::string& out, std::string_view key)
{
    if (out.back() != '{')
        out += ',';
    appendString(out, key);
    out += ':';
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// "05.03.2026 - 07:08:09;" as "2026-03-05T07:08:09"; empty when the line
// does not begin with a stamp.
std::string stampTime(std::string_view line)
{
    constexpr std::string_view kPattern = "dd.dd.dddd - dd:dd:dd;";
    if (line.size() < kPattern.size())
        return {};
    // A 'd' in the pattern stands for any digit and every other character must match itself. This
    // guarantees that std::stoi in isoLocal gets digits only and does not throw.
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        const char p = kPattern[i];
        const char c = line[i];
        if (p == 'd' ? (c < '0' || c > '9') : c != p)
            return {};
    }
    std::string t;
    // Fixed positions in the stamp: day at 0, month at 3, year at 6, and the eight characters of
    // the time at 13.
    t.append(line.substr(6, 4)).append("-").append(line.substr(3, 2)).append("-").append(line.substr(0, 2));
    t.append("T").append(line.substr(13, 8));
    return t;
}

// The local time of a stamp "2026-03-05T07:08:09".
platform::LocalDateTime isoLocal(const std::string& iso)
{
    platform::LocalDateTime t;
    t.year = std::stoi(iso.substr(0, 4));
    t.month = std::stoi(iso.substr(5, 2));
    t.day = std::stoi(iso.substr(8, 2));
    t.hour = std::stoi(iso.substr(11, 2));
    t.minute = std::stoi(iso.substr(14, 2));
    t.second = std::stoi(iso.substr(17, 2));
    return t;
}

// With an offset the result is plain arithmetic: 07:08:09 at 10800 seconds east becomes 04:08:09
// UTC. Without one the platform's time zone rules decide.
std::int64_t utcSeconds(const platform::LocalDateTime& local, std::optional<int> utcOffset)
{
    const std::int64_t ms =
        utcOffset ? platform::millisecondsFromCivil(local) - std::int64_t{*utcOffset} * 1000 : platform::utcFromLocal(local);
    return platform::ZonedDateTime{local, ms}.utcSeconds();
}

// Writes one moment under two keys, local text and UTC seconds, both from the same ZonedDateTime
// so that they cannot disagree.
void appendTimes(std::string& out, const platform::ZonedDateTime& t, std::string_view timeKey, std::string_view utcKey)
{
    appendKey(out, timeKey);
    appendString(out, isoTime(t.local));
    appendKey(out, utcKey);
    appendNumber(out, t.utcSeconds());
}

// "P1,P2" as its parts; an empty text has none.
std::vector<std::string> splitCodes(std::string_view text)
{
    std::vector<std::string> codes;
    while (!text.empty()) {
        // Without a comma, find returns npos and substr takes all that is left. "P1,,P2" gives an
        // empty middle part, while "P1," gives just "P1", because the loop ends on the empty rest.
        const std::size_t comma = text.find(',');
        codes.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return codes;
}

// The number after "устройством " (or "устройство ", as a refusing
// controller's line has it) in a link event's message.
std::optional<int> deviceOf(std::string_view message)
{
    std::string_view number;
    // Both words end in a blank, so the number must follow at once. If a message holds both, the
    // first in this list wins, wherever they stand.
    for (const std::string_view word : {std::string_view("устройством "), std::string_view("устройство ")}) {
        if (const std::size_t at = message.find(word); at != std::string_view::npos) {
            number = message.substr(at + word.size());
            break;
        }
    }
    if (number.empty())
        return std::nullopt;
    int device = 0;
    // Reads the leading digits and ignores what follows them, so "12: text" gives 12. Text that
    // does not start with a number, or one too big for int, gives no device.
    const auto r = std::from_chars(number.data(), number.data() + number.size(), device);
    return r.ec == std::errc{} ? std::optional<int>(device) : std::nullopt;
}

// The tests run in order of precedence and the first match decides. The normal mark comes first
// because it is stripped from the message before this call. The phrases are compared byte by byte,
// so the line and this source must share one encoding.
std::string kindOf(std::string_view message, bool normalMark)
{
    if (normalMark)
        return "normal";
    if (startsWith(message, ">"))
        return "high";
    if (startsWith(message, "<"))
        return "low";
    if (startsWith(message, "пуск системы"))
        return "start";
    if (contains(message, "квитирование"))
        return "ack";
    // A controller that answers every read with an exception has lost its
    // link as far as its values go.
    if (contains(message, "нет связи") || contains(message, "отвечает исключением"))
        return "link_lost";
    if (contains(message, "восстановлена"))
        return "link_restored";
    if (startsWith(message, "опрос остановлен"))
        return "stop";
    return "other";
}

} // namespace

std::vector<ArchivedColumn> archivedColumns(const core::ChannelTable& table)
{
    std::vector<ArchivedColumn> columns;
    // Keeps the channel's index in the whole table, which differs from its place in the result
    // once an unarchived channel has been passed over.
    for (int i = 0; i <= table.lastIndex(); ++i)
        if (table.at(i).archived != 0)
            columns.push_back({i, table.at(i).code});
    return columns;
}

std::string metaPayload(const core::ChannelTable& table, const std::string& station, int tPeriod, int utcOffset,
    const std::optional<std::string>& zone, std::string_view name)
{
    std::string out = "{";
    appendKey(out, "station");
    appendString(out, station);
    if (!name.empty()) {
        appendKey(out, "name");
        appendString(out, name);
    }
    appendKey(out, "period");
    appendNumber(out, tPeriod);
    appendKey(out, "utcOffset");
    appendString(out, platform::utcOffsetText(utcOffset));
    if (zone) {
        appendKey(out, "zone");
        appendString(out, *zone);
    }
    appendKey(out, "channels");
    out += '[';
    for (int i = 0; i <= table.lastIndex(); ++i) {
        const core::ChannelRecord& r = table.at(i);
        if (i > 0)
            out += ',';
        out += '{';
        appendKey(out, "index");
        appendNumber(out, i);
        appendKey(out, "code");
        appendString(out, r.code);
        appendKey(out, "name");
        appendString(out, r.name);
        appendKey(out, "unit");
        appendString(out, r.unit);
        // The first pair is spelled out to fix the element type; the braced ones after it are
        // converted to that type. A limit that is not finite goes out as null.
        for (const auto& [key, v] : {std::pair{"scaleLow", r.scaleLow}, {"scaleHigh", r.scaleHigh},
                 {"techLow", r.techLow}, {"techHigh", r.techHigh}, {"alarmLow", r.alarmLow},
                 {"alarmHigh", r.alarmHigh}}) {
            appendKey(out, key);
            appendNumber(out, v);
        }
        appendKey(out, "kind");
        appendString(out, r.isDiscrete() ? "discrete" : "analog");
        appendKey(out, "decimals");
        // The braces refuse a narrowing conversion, so a change of the field to a wider type stops
        // the build.
        appendNumber(out, int{r.decimals});
        appendKey(out, "archived");
        out += r.archived != 0 ? "true" : "false";
        out += '}';
    }
    out += "]}";
    return out;
}

std::string slotTime(const archive::CivilDate& date, std::int64_t slot, int tPeriod)
{
    // The product is formed in 64 bits and held to the last second of the day, so a slot that
    // falls on midnight reads 23:59:59 and stays on its own date. Slot 2500 at a period of 10 is
    // second 25000, that is 06:56:40.
    const auto second = static_cast<int>(std::min<std::int64_t>(slot * tPeriod, formats::kSecondsPerDay - 1));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month, date.day, second / 3600,
        second / 60 % 60, second % 60);
    return buf;
}

std::string isoTime(const platform::LocalDateTime& t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::int64_t slotUtc(const archive::CivilDate& date, std::int64_t slot, int tPeriod, std::optional<int> utcOffset)
{
    // Must stay the same clamp as in slotTime, or the "time" and "utc" of one slot would name
    // different moments.
    const auto second = static_cast<int>(std::min<std::int64_t>(slot * tPeriod, formats::kSecondsPerDay - 1));
    platform::LocalDateTime t;
    t.year = date.year;
    t.month = date.month;
    t.day = date.day;
    t.hour = second / 3600;
    t.minute = second / 60 % 60;
    t.second = second % 60;
    return utcSeconds(t, utcOffset);
}

std::string valuesPayload(const std::vector<ArchivedColumn>& columns, const archive::CivilDate& date,
    std::int64_t slot, int tPeriod, std::span<const float> values, std::int64_t utc)
{
    std::string out = "{";
    appendKey(out, "time");
    appendString(out, slotTime(date, slot, tPeriod));
    appendKey(out, "utc");
    appendNumber(out, utc);
    appendKey(out, "slot");
    appendNumber(out, slot);
    appendKey(out, "values");
    out += '[';
    // Stops at the shorter of the two, so a row with fewer values than columns is never read past
    // its end; the columns left over are omitted, not sent as null.
    const std::size_t n = std::min(columns.size(), values.size());
    for (std::size_t j = 0; j < n; ++j) {
        if (j > 0)
            out += ',';
        out += '{';
        appendKey(out, "index");
        appendNumber(out, columns[j].index);
        appendKey(out, "code");
        appendString(out, columns[j].code);
        appendKey(out, "value");
        // Compared exactly, as the marker is a fixed value and not a measurement. A NaN or an
        // infinity also ends as null, by way of appendNumber.
        if (values[j] == formats::kNoValueMarker)
            out += "null";
        else
            appendNumber(out, values[j]);
        out += '}';
    }
    out += "]}";
    return out;
}

// Peels the line from the left: stamp, mark, code, message. "05.03.2026 - 07:08:09;;P1 >80.5"
// leaves ";P1 >80.5" after the stamp, then code "P1" and message ">80.5", hence kind "high" and
// limit 80.5. A line without a stamp keeps its text and kind but gets neither code nor utc.
JournalEntry parseJournalLine(std::string_view line, std::optional<int> utcOffset)
{
    JournalEntry e;
    e.text = std::string(line);
    e.time = stampTime(line);
    // The stamp with its closing semicolon is 22 characters, the length of the pattern in
    // stampTime.
    std::string_view rest = e.time.empty() ? line : line.substr(22);
    // After the stamp: ";CODE message" for a channel, "*;CODE message" for a
    // return to normal, " message" for the station's own lines.
    const bool normalMark = startsWith(rest, "*;");
    if (!e.time.empty() && (normalMark || startsWith(rest, ";"))) {
        rest.remove_prefix(normalMark ? 2 : 1);
        // The code ends at the first blank. With no blank the whole rest is the code and the
        // message is empty, which makes the kind "other" unless the normal mark was there.
        const std::size_t blank = rest.find(' ');
        e.code = std::string(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    } else if (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    e.kind = kindOf(rest, normalMark);
    if (!e.time.empty())
        e.utc = utcSeconds(isoLocal(e.time), utcOffset);
    // Needs e.code and rest as left by the steps above: the code may be a list such as "P1,P2",
    // and the device is named in the message.
    if (e.kind == "link_lost" || e.kind == "link_restored") {
        e.codes = splitCodes(e.code);
        e.device = deviceOf(rest);
    }
    // These kinds mean that rest begins with '>' or '<', so substr(1) is within range. from_chars
    // skips no blanks and always takes a point as the decimal sign, whatever the locale; when it
    // finds no number, limit stays unset.
    if (e.kind == "high" || e.kind == "low") {
        double limit = 0;
        const std::string_view number = rest.substr(1);
        const auto r = std::from_chars(number.data(), number.data() + number.size(), limit);
        if (r.ec == std::errc{})
            e.limit = limit;
    }
    return e;
}

// The common keys are always present, with null for what the line did not give; "codes" and
// "device" appear for link events only.
std::string alarmPayload(const JournalEntry& e)
{
    std::string out = "{";
    appendKey(out, "time");
    if (e.time.empty())
        out += "null";
    else
        appendString(out, e.time);
    appendKey(out, "utc");
    if (e.utc)
        appendNumber(out, *e.utc);
    else
        out += "null";
    appendKey(out, "code");
    if (e.code.empty())
        out += "null";
    else
        appendString(out, e.code);
    appendKey(out, "kind");
    appendString(out, e.kind);
    appendKey(out, "limit");
    if (e.limit)
        appendNumber(out, *e.limit);
    else
        out += "null";
    if (e.kind == "link_lost" || e.kind == "link_restored") {
        appendKey(out, "codes");
        out += '[';
        for (std::size_t i = 0; i < e.codes.size(); ++i) {
            if (i > 0)
                out += ',';
            appendString(out, e.codes[i]);
        }
        out += ']';
        appendKey(out, "device");
        if (e.device)
            appendNumber(out, *e.device);
        else
            out += "null";
    }
    appendKey(out, "text");
    appendString(out, e.text);
    out += '}';
    return out;
}

// The two counts are written as the caller gives them and are not derived from alarms, so the
// caller must take all three from the same state of the board.
std::string alarmStatePayload(const platform::ZonedDateTime& now, int active, int unacknowledged,
    const std::vector<ActiveAlarm>& alarms)
{
    std::string out = "{";
    appendTimes(out, now, "time", "utc");
    appendKey(out, "active");
    appendNumber(out, active);
    appendKey(out, "unacknowledged");
    appendNumber(out, unacknowledged);
    appendKey(out, "alarms");
    out += '[';
    for (std::size_t i = 0; i < alarms.size(); ++i) {
        const ActiveAlarm& a = alarms[i];
        if (i > 0)
            out += ',';
        out += '{';
        appendKey(out, "code");
        appendString(out, a.code);
        appendKey(out, "kind");
        appendString(out, a.kind);
        appendKey(out, "limit");
        appendNumber(out, a.limit);
        appendTimes(out, a.since, "since", "sinceUtc");
        appendKey(out, "acknowledged");
        out += a.acknowledged ? "true" : "false";
        out += '}';
    }
    out += "]}";
    return out;
}

std::string livePayload(const platform::ZonedDateTime& now, const core::ChannelTable& table)
{
    std::string out = "{";
    appendTimes(out, now, "time", "utc");
    appendKey(out, "values");
    out += '[';
    for (int i = 0; i <= table.lastIndex(); ++i) {
        if (i > 0)
            out += ',';
        out += '{';
        appendKey(out, "index");
        appendNumber(out, i);
        appendKey(out, "code");
        appendString(out, table.at(i).code);
        appendKey(out, "value");
        const double v = table.at(i).currentValue();
        // Tested before writing, so that the table's mark for a missing value goes out as null and
        // not as a reading.
        if (core::isNoValue(v))
            out += "null";
        else
            appendNumber(out, v);
        out += '}';
    }
    out += "]}";
    return out;
}

} // namespace publish
