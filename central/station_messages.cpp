/*
 * Splits a station topic into id and leaf, and turns the payload of a known leaf into one typed
 * struct. decode parses the JSON, makes sure its root is an object and passes it to the reader for
 * that leaf; the readers fetch fields through small typed helpers that throw Refused at the first
 * mismatch. decode catches the exception and keeps only its text, so a half-filled struct is
 * dropped with the failed reader. No state passes from one call to the next, and messages are not
 * checked against each other.
 */
#include "central/station_messages.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace central {

namespace {

using nlohmann::json;

// Why a payload is refused; caught in decode and turned into its error text.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Declared as never returning, so the helpers can use a value straight after its check without an
// else branch.
[[noreturn]] void refuse(const std::string& why) { throw Refused(why); }

// A station's clock is not before 2000 nor past 2100: anything else is a
// broken clock or a broken payload, not a time to file a slot under.
constexpr std::int64_t kEarliestUtc = 946684800;  // 2000-01-01
constexpr std::int64_t kLatestUtc = 4102444800;   // 2100-01-01
// Besides scaling days to seconds, this is the upper bound of both period and slot: with a period
// of 1 s, the slot at 24:00 has number 86400.
constexpr int kSecondsPerDay = 86400;
// Offsets in use run from -12:00 to +14:00; a local time further than this
// from its utc is not the same moment.
constexpr std::int64_t kMaxOffsetSeconds = 15 * 3600;

// Only an absent key is refused; a key holding null counts as present. The reference points into
// the parsed document and must not outlive it.
const json& member(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        refuse(std::string("missing \"") + key + "\"");
    return *it;
}

std::string text(const json& object, const char* key)
{
    const json& v = member(object, key);
    if (!v.is_string())
        refuse(std::string("\"") + key + "\" is not a string");
    return v.get<std::string>();
}

// Absent and null give the same result here. A reader that needs the key to be there also calls
// member.
std::optional<std::string> optionalText(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        refuse(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
}

std::int64_t integerValue(const json& v, const std::string& key, std::int64_t low, std::int64_t high)
{
    std::int64_t n = 0;
    // The parser stores a non-negative integer as unsigned and a negative one as signed, and
    // is_number_integer is true of both, so the unsigned case has to come first. A number written
    // as 1.5 or 1.0 is floating point and falls through to the refusal.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Checked before the cast: 9223372036854775808 does not fit the signed type, and the range
        // check below would see a changed number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            refuse("\"" + key + "\" out of range: " + v.dump());
        n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else {
        refuse("\"" + key + "\" is not an integer");
    }
    if (n < low || n > high)
        refuse("\"" + key + "\" out of range: " + v.dump());
    return n;
}

std::int64_t integer(const json& object, const char* key, std::int64_t low, std::int64_t high)
{
    return integerValue(member(object, key), key, low, high);
}

// Takes the value itself and not its key, so the caller decides through member that the key must
// exist while null stays allowed.
std::optional<double> optionalNumber(const json& v, const std::string& key)
{
    if (v.is_null())
        return std::nullopt;
    if (!v.is_number())
        refuse("\"" + key + "\" is neither a number nor null");
    return v.get<double>();
}

double number(const json& object, const char* key)
{
    const json& v = member(object, key);
    if (!v.is_number())
        refuse(std::string("\"") + key + "\" is not a number");
    return v.get<double>();
}

bool boolean(const json& object, const char* key)
{
    const json& v = member(object, key);
    if (!v.is_boolean())
        refuse(std::string("\"") + key + "\" is not true or false");
    return v.get<bool>();
}

const json& array(const json& object, const char* key)
{
    const json& v = member(object, key);
    if (!v.is_array())
        refuse(std::string("\"") + key + "\" is not an array");
    return v;
}

const json& object(const json& v, const std::string& what)
{
    if (!v.is_object())
        refuse(what + " is not an object");
    return v;
}

std::int64_t utcOf(const json& o, const char* key) { return integer(o, key, kEarliestUtc, kLatestUtc); }

// The key is required; null is the way to say that there is no time.
std::optional<std::int64_t> optionalUtc(const json& o, const char* key)
{
    const json& v = member(o, key);
    if (v.is_null())
        return std::nullopt;
    return integerValue(v, key, kEarliestUtc, kLatestUtc);
}

// 2000 is a leap year by the 400 rule, 2100 is not by the 100 rule.
bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; localTime tests the month before it calls this.
int daysInMonth(int y, int m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int y, int m, int d)
{
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // An era is 400 years. The correction for a negative year makes the division round down
    // instead of towards zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Months count from March as 0, and (153 × month + 2) / 5 gives the days before each: 0 for
    // March, 31 for April, 61 for May.
    const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 itself the era is 4 and the day of the era 135080: 584388 + 135080 − 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct LocalTime {
    Day day;
    int secondOfDay = 0;
    // The local time read as if it were UTC: local − utc is the offset.
    std::int64_t asUtc() const { return daysFromCivil(day.year, day.month, day.day) * kSecondsPerDay + secondOfDay; }
};

// "2027-01-04T12:00:05", a real date and time of day.
LocalTime localTime(const std::string& key, const std::string& s)
{
    const auto bad = [&] { refuse("unrecognized \"" + key + "\": \"" + s + "\""); };
    constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd";
    // The length goes first, so that every index used below lies inside the string.
    if (s.size() != kPattern.size())
        bad();
    for (std::size_t i = 0; i < kPattern.size(); ++i)
        if (kPattern[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kPattern[i])
            bad();
    // Relies on the pattern check above: each position it reads already holds a digit.
    const auto digits = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i)
            v = v * 10 + (s[i] - '0');
        return v;
    };
    LocalTime t;
    t.day = {digits(0, 4), digits(5, 2), digits(8, 2)};
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    // The chain stops at the first failure, so daysInMonth is reached only with a month from 1 to
    // 12. Hour 24 and second 60 are refused, which is why a slot at 24:00 cannot be written with
    // that time.
    if (t.day.year < 2000 || t.day.month < 1 || t.day.month > 12 || t.day.day < 1
        || t.day.day > daysInMonth(t.day.year, t.day.month) || hour > 23 || minute > 59 || second > 59)
        bad();
    t.secondOfDay = hour * 3600 + minute * 60 + second;
    return t;
}

// A local time and its utc must be the same moment under some offset.
void checkOffset(const LocalTime& t, std::int64_t utc, const char* timeKey)
{
    // Example: 2027-01-04T12:00:05 read as UTC is 1799064005; against a utc of 1799053205 the
    // difference is 10800 s, an offset of +03:00. Any difference up to 15 hours either way passes,
    // since the station's own offset is not known here.
    if (std::llabs(t.asUtc() - utc) > kMaxOffsetSeconds)
        refuse(std::string("\"") + timeKey + "\" and \"utc\" are not the same moment");
}

// "+03:00" or "-03:30" as seconds east of UTC.
int utcOffset(const std::string& s)
{
    const auto bad = [&] { refuse("unrecognized \"utcOffset\": \"" + s + "\""); };
    // The size test guards the fixed positions read here and below.
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':')
        bad();
    for (const std::size_t i : {1u, 2u, 4u, 5u})
        if (s[i] < '0' || s[i] > '9')
            bad();
    const int hours = (s[1] - '0') * 10 + (s[2] - '0');
    const int minutes = (s[4] - '0') * 10 + (s[5] - '0');
    // 14:00 is the largest offset taken on either side of UTC, so 14:01 is refused as well as
    // 15:00.
    if (hours > 14 || minutes > 59 || (hours == 14 && minutes > 0))
        bad();
    const int seconds = hours * 3600 + minutes * 60;
    // The sign applies to hours and minutes together: "-03:30" is −(10800 + 1800) = −12600.
    return s[0] == '-' ? -seconds : seconds;
}

std::string nonEmptyCode(const json& o, const char* key)
{
    std::string code = text(o, key);
    if (code.empty())
        refuse(std::string("empty \"") + key + "\"");
    return code;
}

MetaMessage meta(const json& j, std::string_view payload)
{
    MetaMessage m;
    // Must be present and a string, but the value is neither kept nor compared with a topic.
    text(j, "station");
    m.period = static_cast<int>(integer(j, "period", 1, kSecondsPerDay));
    m.utcOffset = utcOffset(text(j, "utcOffset"));
    m.zone = optionalText(j, "zone");
    if (auto name = optionalText(j, "name"))
        m.name = std::move(*name);
    std::set<std::string> codes;
    for (const json& c : array(j, "channels")) {
        // Tested before any field is read, so that a bare number in the list is reported as such
        // and not as a missing key.
        object(c, "a channel");
        ChannelInfo ch;
        ch.index = static_cast<int>(integer(c, "index", 0, 100000));
        ch.code = nonEmptyCode(c, "code");
        // Codes identify the columns of a slot, so each may occur once in the list. The set takes
        // a copy; ch is moved only at the end.
        if (!codes.insert(ch.code).second)
            refuse("channel code \"" + ch.code + "\" given twice");
        ch.name = text(c, "name");
        ch.unit = text(c, "unit");
        ch.scaleLow = number(c, "scaleLow");
        ch.scaleHigh = number(c, "scaleHigh");
        ch.techLow = number(c, "techLow");
        ch.techHigh = number(c, "techHigh");
        ch.alarmLow = number(c, "alarmLow");
        ch.alarmHigh = number(c, "alarmHigh");
        const std::string kind = text(c, "kind");
        if (kind != "analog" && kind != "discrete")
            refuse("unrecognized \"kind\": \"" + kind + "\"");
        ch.discrete = kind == "discrete";
        ch.decimals = static_cast<int>(integer(c, "decimals", 0, 20));
        ch.archived = boolean(c, "archived");
        m.channels.push_back(std::move(ch));
    }
    // The bytes as they came, not the document written out again, so spacing, key order and
    // unknown keys survive.
    m.payload = std::string(payload);
    return m;
}

// Reads one slot and holds its three statements of time against each other: "time" with "utc"
// through the offset, "time" with "slot" through the period they imply.
ValuesMessage values(const json& j)
{
    ValuesMessage v;
    const LocalTime t = localTime("time", text(j, "time"));
    v.day = t.day;
    v.utc = utcOf(j, "utc");
    checkOffset(t, v.utc, "time");
    v.slot = integer(j, "slot", 0, kSecondsPerDay);
    // Slot i is at i × period seconds after local midnight for a whole
    // period of at least 1 s; the day's last slot (at 24:00) is written as
    // 23:59:59. A slot number that no period puts at its time is damaged.
    const bool lastOfDay = t.secondOfDay == kSecondsPerDay - 1;
    // At 12:00:05, second 43205, slot 1 fits a period of 43205 s, but slot 7 leaves a remainder of
    // 1 and is refused. Slot 0 is handled apart, which also keeps zero out of the modulo. The >=
    // test stops midnight from passing for a later slot, because 0 divides evenly by any number.
    // At 23:59:59 any slot but 0 is taken.
    const bool placed = v.slot == 0 ? t.secondOfDay == 0
                                    : (t.secondOfDay % v.slot == 0 && t.secondOfDay >= v.slot) || lastOfDay;
    if (!placed)
        refuse("\"slot\" " + std::to_string(v.slot) + " is not at \"time\" " + text(j, "time").substr(11)
            + " for any period");
    std::set<std::string> codes;
    for (const json& e : array(j, "values")) {
        object(e, "a value");
        // Checked for presence and range only; columns are matched by code.
        integer(e, "index", 0, 100000);
        std::string code = nonEmptyCode(e, "code");
        if (!codes.insert(code).second)
            refuse("channel code \"" + code + "\" given twice");
        const std::optional<double> x = optionalNumber(member(e, "value"), "value");
        // Must come before the narrowing below: converting a double beyond float's range, such as
        // 1e300, is undefined.
        if (x && std::fabs(*x) > std::numeric_limits<float>::max())
            refuse("\"value\" of \"" + code + "\" out of range");
        v.codes.push_back(std::move(code));
        // Pushed for null too, so that codes and values stay the same length and share their
        // positions.
        v.values.push_back(x ? std::optional<float>(static_cast<float>(*x)) : std::nullopt);
    }
    return v;
}

AlarmMessage alarm(const json& j, std::string_view payload)
{
    static const std::set<std::string> kKinds = {
        "high", "low", "normal", "ack", "link_lost", "link_restored", "start", "stop", "other"};
    AlarmMessage a;
    a.time = optionalText(j, "time");
    // optionalText lets an absent key pass as null; this call refuses it, so a journal line
    // without a time has to say so with null.
    member(j, "time");
    a.utc = optionalUtc(j, "utc");
    // The time is parsed even when utc is null, so an impossible date is refused on its own. The
    // offset can be checked only when both are given.
    if (a.time) {
        const LocalTime t = localTime("time", *a.time);
        if (a.utc)
            checkOffset(t, *a.utc, "time");
    }
    member(j, "code");
    a.code = optionalText(j, "code");
    a.kind = text(j, "kind");
    if (!kKinds.count(a.kind))
        refuse("unrecognized \"kind\": \"" + a.kind + "\"");
    a.limit = optionalNumber(member(j, "limit"), "limit");
    a.text = text(j, "text");
    a.payload = std::string(payload);
    return a;
}

AlarmStateMessage alarmState(const json& j, std::string_view payload)
{
    AlarmStateMessage s;
    // Both arguments are evaluated before the call, in no fixed order: when "time" and "utc" are
    // both bad, either may be the one named.
    checkOffset(localTime("time", text(j, "time")), s.utc = utcOf(j, "utc"), "time");
    s.active = static_cast<int>(integer(j, "active", 0, 1000000));
    s.unacknowledged = static_cast<int>(integer(j, "unacknowledged", 0, 1000000));
    for (const json& e : array(j, "alarms")) {
        object(e, "an alarm");
        ActiveAlarmInfo a;
        a.code = nonEmptyCode(e, "code");
        a.kind = text(e, "kind");
        // Narrower than the journal's kinds: an alarm that is active now is beyond one of its two
        // limits.
        if (a.kind != "high" && a.kind != "low")
            refuse("unrecognized \"kind\": \"" + a.kind + "\"");
        a.limit = number(e, "limit");
        a.since = text(e, "since");
        a.sinceUtc = utcOf(e, "sinceUtc");
        checkOffset(localTime("since", a.since), a.sinceUtc, "since");
        a.acknowledged = boolean(e, "acknowledged");
        s.alarms.push_back(std::move(a));
    }
    s.payload = std::string(payload);
    return s;
}

// Values stay doubles here, so float's range does not apply, and a code may repeat: the pairs keep
// the order of the payload.
LiveMessage live(const json& j)
{
    LiveMessage l;
    checkOffset(localTime("time", text(j, "time")), l.utc = utcOf(j, "utc"), "time");
    for (const json& e : array(j, "values")) {
        object(e, "a value");
        integer(e, "index", 0, 100000);
        std::string code = nonEmptyCode(e, "code");
        l.values.emplace_back(std::move(code), optionalNumber(member(e, "value"), "value"));
    }
    return l;
}

} // namespace

std::optional<TopicParts> splitTopic(std::string_view topic)
{
    constexpr std::string_view kRoot = "station/";
    if (topic.substr(0, kRoot.size()) != kRoot)
        return std::nullopt;
    topic.remove_prefix(kRoot.size());
    // The first slash ends the id and later ones stay in the leaf: "k1/cmd/ack/17" gives "k1" and
    // "cmd/ack/17".
    const std::size_t slash = topic.find('/');
    // Refuses an empty id, a missing leaf and an empty leaf. The check for a trailing slash below
    // depends on it, as back() needs a non-empty leaf.
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == topic.size())
        return std::nullopt;
    const std::string_view station = topic.substr(0, slash);
    const std::string_view leaf = topic.substr(slash + 1);
    // A wildcard is no station, and an empty level no leaf.
    if (station.find_first_of("+#") != std::string_view::npos || leaf.find("//") != std::string_view::npos
        || leaf.back() == '/')
        return std::nullopt;
    return TopicParts{std::string(station), std::string(leaf)};
}

Decoded decode(std::string_view leaf, std::string_view payload)
{
    Decoded d;
    // The state is plain text and not JSON, so it is settled before the parser.
    if (leaf == "state") {
        if (payload == "online" || payload == "offline" || payload == "stopped")
            d.message = StateMessage{std::string(payload)};
        else
            d.error = "unrecognized state: \"" + std::string(payload.substr(0, 40)) + "\"";
        return d;
    }
    if (leaf != "meta" && leaf != "values" && leaf != "alarms" && leaf != "alarm_state" && leaf != "live")
        return d; // cmd/… and anything newer: not the centre's to keep
    json j;
    try {
        // The whole payload and nothing past it: a document followed by any
        // other byte (a NUL, a second document) is refused.
        j = json::parse(payload.begin(), payload.end());
    } catch (const json::parse_error& e) {
        // This handler has to precede the one for the base class, which would otherwise take
        // syntax errors too.
        d.error = "invalid JSON at byte " + std::to_string(e.byte);
        return d;
    } catch (const json::exception&) {
        // A number beyond a double's range ("1e400") is refused as it is read.
        d.error = "invalid JSON: a number out of range";
        return d;
    }
    try {
        object(j, "the payload");
        // message is assigned only after a reader has returned, so a refusal leaves it empty.
        if (leaf == "meta")
            d.message = meta(j, payload);
        else if (leaf == "values")
            d.message = values(j);
        else if (leaf == "alarms")
            d.message = alarm(j, payload);
        else if (leaf == "alarm_state")
            d.message = alarmState(j, payload);
        else
            d.message = live(j);
    } catch (const Refused& e) {
        d.error = e.what();
    } catch (const json::exception& e) {
        // Catches what the JSON library itself throws while a reader runs, so that such a payload
        // is refused like the others and the exception does not reach the caller.
        d.error = "unexpected shape";
    }
    return d;
}

} // namespace central
