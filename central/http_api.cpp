/*
 * Answers the centre's read-only HTTP requests. handleApi picks a handler by exact path, and the
 * handler checks its parameters, reads and builds the response. Station states come from the fleet
 * in memory, days, ranges and alarms from a StoreReader run through c.readers. Parameter helpers
 * throw a Refusal rather than return an error, so they have to be called inside guarded, which
 * turns it into a JSON error body. Lookups that find nothing report why through a Missing value,
 * which notFound words for the client.
 */
#include "central/http_api.h"

#include "central/table_download.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

namespace central {

namespace {

using Json = nlohmann::ordered_json;

// Upper limits on what one request can ask for; both are inclusive and also keep the later casts
// to int in range.
constexpr int kMaxBuckets = 10000;
constexpr int kMaxAlarms = 10000;
// 400 days in seconds, 34560000. Only the range request is held to it.
constexpr std::int64_t kMaxSpan = 400 * 86400;
// Seconds since the epoch that a station can have stamped: up to the year 9999.
constexpr std::int64_t kMaxUtc = 253402300799;

// A check of the request failed: 400, or 404 for what is not there.
struct Refusal {
    // Decides both the HTTP status and the code in the body.
    ErrorKind kind;
    // Sent to the client as it stands, so request text goes through inQuotes before it is put in
    // here.
    std::string message;
};

// The surrounding quotes are part of the result. Broken UTF-8 is replaced, where the library's
// default would throw while an error is being worded; other non-ASCII text stays readable.
std::string inQuotes(const std::string& value)
{
    // The value as JSON writes a string, so that a message never carries raw
    // control bytes or broken UTF-8 back.
    return Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Tells an absent parameter (nullopt) from one given empty (an empty string); callers treat the
// two differently.
std::optional<std::string> param(const Request& r, const std::string& name)
{
    const auto it = r.params.find(name);
    if (it == r.params.end())
        return std::nullopt;
    return it->second;
}

// An empty value counts as missing, so callers can rely on at least one character.
std::string required(const Request& r, const std::string& name)
{
    auto v = param(r, name);
    if (!v || v->empty())
        throw Refusal{ErrorKind::BadParameter, "missing parameter \"" + name + "\""};
    return *v;
}

// A station id is one MQTT topic level.
std::string stationParam(const Request& r)
{
    std::string s = required(r, "station");
    // The length is in bytes. '/' would split the id into two topic levels, and '+' and '#' are
    // MQTT wildcards. The cast matters where char is signed: the bytes of a Cyrillic name would be
    // negative there and pass for control characters.
    if (s.size() > 256 || s.find_first_of("/+#") != std::string::npos
        || std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        throw Refusal{ErrorKind::BadParameter, "unrecognized station: " + inQuotes(s)};
    return s;
}

std::string codeParam(const Request& r)
{
    std::string s = required(r, "code");
    // Unlike a station id, a code may contain '/', '+' and '#'.
    if (s.size() > 64
        || std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        throw Refusal{ErrorKind::BadParameter, "unrecognized code: " + inQuotes(s)};
    return s;
}

// True only if all n characters are digits: "1x" stops short of the end, and a leading minus,
// which from_chars accepts, is turned down separately. The caller must make sure that at + n lies
// within s.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out)
{
    const auto r = std::from_chars(s.data() + at, s.data() + at + n, out);
    return r.ec == std::errc() && r.ptr == s.data() + at + n && s[at] != '-' && s[at] != '+';
}

Day dayParam(const Request& r)
{
    const std::string s = required(r, "day");
    Day d;
    // The size is tested first, so the indexing and the digits calls after it stay within the
    // string.
    const bool shaped = s.size() == 10 && s[4] == '-' && s[7] == '-' && digits(s, 0, 4, d.year)
                        && digits(s, 5, 2, d.month) && digits(s, 8, 2, d.day);
    const std::chrono::year_month_day ymd{std::chrono::year{d.year}, std::chrono::month{static_cast<unsigned>(d.month)},
                                          std::chrono::day{static_cast<unsigned>(d.day)}};
    // ok() knows the calendar: 2023-02-29 has the right shape but is refused, 2024-02-29 passes.
    if (!shaped || !ymd.ok() || d.year < 1970)
        throw Refusal{ErrorKind::BadParameter, "unrecognized day: " + inQuotes(s)};
    return d;
}

// Takes the whole string or nothing: "12x", " 12" and "+12" are refused. A number too big for 64
// bits is reported as unrecognized, not as out of range. Both bounds are allowed values.
std::int64_t integer(const std::string& name, const std::string& s, std::int64_t lo, std::int64_t hi)
{
    std::int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        throw Refusal{ErrorKind::BadParameter, "unrecognized " + name + ": " + inQuotes(s)};
    if (v < lo || v > hi)
        throw Refusal{ErrorKind::BadParameter, name + " out of range " + std::to_string(lo) + " … "
                                                   + std::to_string(hi) + ": " + inQuotes(s)};
    return v;
}

// Only an absent parameter gives nullopt. One given empty ("limit=") goes on to integer and is
// refused, so a default never hides it.
std::optional<std::int64_t> optionalInteger(const Request& r, const std::string& name, std::int64_t lo,
                                            std::int64_t hi)
{
    const auto v = param(r, name);
    if (!v)
        return std::nullopt;
    return integer(name, *v, lo, hi);
}

// Here an empty value is reported as missing, before any parsing.
std::int64_t requiredInteger(const Request& r, const std::string& name, std::int64_t lo, std::int64_t hi)
{
    return integer(name, required(r, name), lo, hi);
}

// A float as the shortest text that reads back as it, so that 0.1f goes
// out as 0.1 rather than as the double it widens to.
Json number(float v)
{
    // JSON has no NaN or infinity; null takes their place.
    if (std::isnan(v) || std::isinf(v))
        return nullptr;
    char buf[32];
    // Without a precision, to_chars writes the shortest text for a float: 0.1f gives "0.1", which
    // reads back as the double 0.1 and not as 0.10000000149011612.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

// No value and a value that is not finite look the same to the client: null.
Json optionalNumber(const std::optional<double>& v)
{
    if (!v || std::isnan(*v) || std::isinf(*v))
        return nullptr;
    return *v;
}

// Compact, on one line. Broken UTF-8 in stored names or texts is replaced, where the default would
// throw and lose the whole response.
Response json(const Json& body)
{
    Response r;
    r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

// m says how far the lookup got. Station leaves the switch and shares the last return, so the
// function returns a value on every path.
Refusal notFound(Missing m, const std::string& station, const std::string& code)
{
    switch (m) {
    case Missing::Code:
        return {ErrorKind::NotFound, "unrecognized code: " + inQuotes(code)};
    case Missing::Version:
        return {ErrorKind::NotFound, "no channel list stored for station " + inQuotes(station)};
    case Missing::Station:
        break;
    }
    return {ErrorKind::NotFound, "unrecognized station: " + inQuotes(station)};
}

// Parts the station has not sent yet are null, so the keys are the same for every station.
Json stationJson(const StationView& v)
{
    Json s;
    s["id"] = v.id;
    s["name"] = v.name;
    s["state"] = linkStateName(v.state);
    s["since"] = v.since;
    if (v.lastUtc) {
        Json values = Json::object();
        // Keyed by code, so if a code came twice the later value stands.
        for (const auto& [code, value] : v.last)
            values[code] = optionalNumber(value);
        s["last"] = {{"utc", *v.lastUtc}, {"values", values}};
    } else {
        s["last"] = nullptr;
    }
    if (v.alarms) {
        Json list = Json::array();
        for (const ActiveAlarmInfo& a : v.alarms->alarms)
            list.push_back({{"code", a.code}, {"kind", a.kind}, {"limit", optionalNumber(a.limit)},
                            {"since", a.since}, {"sinceUtc", a.sinceUtc}, {"acknowledged", a.acknowledged}});
        s["alarms"] = {{"active", v.alarms->active}, {"unacknowledged", v.alarms->unacknowledged}, {"list", list}};
    } else {
        s["alarms"] = nullptr;
    }
    Json meta = nullptr;
    // The payload is the station's own text. Parsing with exceptions off marks bad JSON as
    // discarded, and it goes out as null below instead of failing the whole list.
    if (v.meta)
        meta = Json::parse(v.meta->payload, nullptr, false);
    s["meta"] = meta.is_discarded() ? Json(nullptr) : meta;
    return s;
}

// Runs a handler's body and turns the two expected failures into responses: a Refusal keeps its
// own kind, an unreadable store becomes 503. Other exceptions pass through to the caller.
template <class Handler>
Response guarded(Handler&& h)
{
    try {
        return h();
    } catch (const Refusal& r) {
        return errorResponse(r.kind, r.message);
    } catch (const StoreUnavailable& e) {
        return errorResponse(ErrorKind::Unavailable, std::string("could not read the store: ") + e.what());
    }
}

} // namespace

// There is no default label, so a compiler can warn when a new kind is left out. Internal, or a
// value outside the enum, ends at 500. errorForStatus searches this mapping backwards, so two
// kinds should not share a status.
int statusOf(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::BadParameter:
        return 400;
    case ErrorKind::NotFound:
        return 404;
    case ErrorKind::MethodNotAllowed:
        return 405;
    case ErrorKind::TooLarge:
        return 413;
    case ErrorKind::Unavailable:
        return 503;
    case ErrorKind::Unauthorized:
        return 401;
    case ErrorKind::Forbidden:
        return 403;
    case ErrorKind::Refused:
        return 409;
    case ErrorKind::TooManyAttempts:
        return 429;
    case ErrorKind::Timeout:
        return 504;
    case ErrorKind::Internal:
        break;
    }
    return 500;
}

// The stable word for programs to test, while the message is for people. It has to grow together
// with statusOf.
const char* codeOf(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::BadParameter:
        return "bad_parameter";
    case ErrorKind::NotFound:
        return "not_found";
    case ErrorKind::MethodNotAllowed:
        return "method_not_allowed";
    case ErrorKind::TooLarge:
        return "too_large";
    case ErrorKind::Unavailable:
        return "unavailable";
    case ErrorKind::Unauthorized:
        return "unauthorized";
    case ErrorKind::Forbidden:
        return "forbidden";
    case ErrorKind::Refused:
        return "refused";
    case ErrorKind::TooManyAttempts:
        return "too_many_attempts";
    case ErrorKind::Timeout:
        return "timeout";
    case ErrorKind::Internal:
        break;
    }
    return "internal";
}

// For NotFound the body is {"error":{"code":"not_found","message":…}} with status 404. The status
// is set last because json leaves it at its default.
Response errorResponse(ErrorKind kind, const std::string& message)
{
    Response r = json({{"error", {{"code", codeOf(kind)}, {"message", message}}}});
    r.status = statusOf(kind);
    return r;
}

// For callers that have only a status number. 413 finds TooLarge and its code.
Response errorForStatus(int status, const std::string& message)
{
    for (ErrorKind k : {ErrorKind::BadParameter, ErrorKind::NotFound, ErrorKind::MethodNotAllowed,
                        ErrorKind::TooLarge, ErrorKind::Unavailable, ErrorKind::Unauthorized, ErrorKind::Forbidden,
                        ErrorKind::TooManyAttempts, ErrorKind::Timeout})
        if (statusOf(k) == status)
            return errorResponse(k, message);
    // A status without a kind takes the nearest family: 418 gets the code bad_parameter, 502 gets
    // internal.
    Response r = errorResponse(status >= 400 && status < 500 ? ErrorKind::BadParameter : ErrorKind::Internal, message);
    // Puts the caller's number back, since errorResponse has just set 400 or 500.
    r.status = status;
    return r;
}

// Does not touch the store, so it answers while the database is down. The clock is read per
// request, which is what lets a silent station show as stale without a new message.
Response handleStations(const ApiContext& c, const Request&)
{
    Json list = Json::array();
    for (const StationView& v : c.fleet.snapshot(c.nowUtc()))
        list.push_back(stationJson(v));
    return json(list);
}

Response handleDay(const ApiContext& c, const Request& request)
{
    return guarded([&] {
        const std::string station = stationParam(request);
        const std::string code = codeParam(request);
        const Day day = dayParam(request);
        // What is reported if the reader finds nothing and does not set it otherwise.
        Missing missing = Missing::Station;
        const auto d = c.readers.run([&](StoreReader& r) { return r.day(station, code, day, &missing); });
        if (!d)
            throw notFound(missing, station, code);
        Response r;
        r.contentType = "application/octet-stream";
        // Four bytes per value: 1440 values make 5760 bytes.
        r.body.resize(d->values.size() * 4);
        // Little-endian float32 whatever the host.
        for (std::size_t i = 0; i < d->values.size(); ++i) {
            // memcpy takes the float's bits without breaking the aliasing rules. The shifts then
            // write the low byte first: 1.0f is 0x3F800000 and goes out as 00 00 80 3F. NaN keeps
            // its bits here, unlike in the JSON answers.
            std::uint32_t u;
            std::memcpy(&u, &d->values[i], 4);
            for (int b = 0; b < 4; ++b)
                r.body[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((u >> (8 * b)) & 0xFF);
        }
        // The body is bare numbers, so what is needed to read it as a day travels in the headers.
        r.headers = {{"X-Period", std::to_string(d->period)},
                     {"X-Slot0-Utc", std::to_string(d->slot0Utc)},
                     {"X-Slots", std::to_string(d->values.size())}};
        return r;
    });
}

// Takes no code: the file holds the station's table for the day, not one channel. Sent as an
// attachment, so a browser saves it under the name given instead of showing it.
Response handleDayCsv(const ApiContext& c, const Request& request)
{
    return guarded([&] {
        const std::string station = stationParam(request);
        const Day day = dayParam(request);
        Missing missing = Missing::Station;
        const auto t = c.readers.run([&](StoreReader& r) { return r.dayTable(station, day, &missing); });
        if (!t)
            throw notFound(missing, station, {});
        Response r;
        r.contentType = "text/csv; charset=utf-8";
        r.body = dayTableCsv(*t, day);
        r.headers = {{"Content-Disposition", "attachment; filename=\"" + dayTableFileName(station, day) + "\""}};
        return r;
    });
}

Response handleRange(const ApiContext& c, const Request& request)
{
    return guarded([&] {
        const std::string station = stationParam(request);
        const std::string code = codeParam(request);
        const std::int64_t from = requiredInteger(request, "from", 0, kMaxUtc);
        const std::int64_t to = requiredInteger(request, "to", 0, kMaxUtc);
        // 1000 buckets when not asked otherwise.
        const auto buckets = static_cast<int>(optionalInteger(request, "buckets", 1, kMaxBuckets).value_or(1000));
        // Order is checked before span. Both ends are within 0 … kMaxUtc, so the subtraction below
        // cannot overflow. A span of exactly 400 days passes, one second more is refused.
        if (to <= from)
            throw Refusal{ErrorKind::BadParameter, "to must be after from: " + std::to_string(to)};
        if (to - from > kMaxSpan)
            throw Refusal{ErrorKind::BadParameter, "to is more than 400 days after from: " + std::to_string(to)};
        Missing missing = Missing::Station;
        const auto s =
            c.readers.run([&](StoreReader& r) { return r.range(station, code, from, to, buckets, &missing); });
        if (!s)
            throw notFound(missing, station, code);
        // Three parallel arrays: entry i of each belongs to the same bucket. The reader has to
        // return min and max as long as t.
        Json t = Json::array(), lo = Json::array(), hi = Json::array();
        for (std::size_t i = 0; i < s->t.size(); ++i) {
            t.push_back(s->t[i]);
            // A NaN becomes null rather than being skipped, so the arrays stay aligned.
            lo.push_back(number(s->min[i]));
            hi.push_back(number(s->max[i]));
        }
        return json({{"station", station}, {"code", code}, {"from", from}, {"to", to}, {"bucket", s->bucket},
                     {"t", t}, {"min", lo}, {"max", hi}});
    });
}

Response handleAlarms(const ApiContext& c, const Request& request)
{
    return guarded([&] {
        // Goes by presence, not content: "station=" is refused as missing instead of quietly
        // listing the alarms of the whole fleet.
        const bool filtered = param(request, "station").has_value();
        const std::string station = filtered ? stationParam(request) : std::string();
        const auto from = optionalInteger(request, "from", 0, kMaxUtc);
        const auto to = optionalInteger(request, "to", 0, kMaxUtc);
        const auto limit = static_cast<int>(optionalInteger(request, "limit", 1, kMaxAlarms).value_or(1000));
        // Either end may be left open, so the order is checked only when both are given. No limit
        // on the span applies here; the row limit bounds the answer.
        if (from && to && *to <= *from)
            throw Refusal{ErrorKind::BadParameter, "to must be after from: " + std::to_string(*to)};
        const auto rows = c.readers.run([&](StoreReader& r) { return r.alarms(station, from, to, limit); });
        // No result at all means an unrecognized station and gives 404; a result without rows is a
        // plain empty list with 200.
        if (!rows)
            throw notFound(Missing::Station, station, {});
        Json list = Json::array();
        for (const AlarmRow& a : *rows) {
            list.push_back({{"station", a.station},
                            {"utc", a.utc ? Json(*a.utc) : Json(nullptr)},
                            {"time", a.time ? Json(*a.time) : Json(nullptr)},
                            {"code", a.code ? Json(*a.code) : Json(nullptr)},
                            {"kind", a.kind},
                            {"limit", optionalNumber(a.limit)},
                            {"text", a.text}});
        }
        return json(list);
    });
}

Response handleHealth(const ApiContext& c, const Request&)
{
    const std::string database = c.readers.health();
    // The callback may be unset; that counts as not connected and so gives 503.
    const std::string broker = c.brokerStatus ? c.brokerStatus() : "not connected";
    Response r = json({{"database", database}, {"broker", broker}});
    // Both words must match exactly. The body names both parts either way, so a 503 still shows
    // which one is at fault.
    r.status = database == "ok" && broker == "subscribed" ? 200 : 503;
    return r;
}

// mqttUrl is null when no address is configured, so a client can tell that from a usable one.
Response handleConfig(const ApiContext& c, const Request&)
{
    return json({{"mqttUrl", c.websocketUrl.empty() ? Json(nullptr) : Json(c.websocketUrl)},
                 {"stationTopic", "station/"}});
}

// Returns nullopt for a path that is not its own, leaving the caller to answer it. An unknown path
// under /api/ is answered here, so a client of the API gets a JSON error.
std::optional<Response> handleApi(const ApiContext& c, const Request& request)
{
    using Handler = Response (*)(const ApiContext&, const Request&);
    // Paths are compared whole, so /api/day does not catch /api/day.csv and the order of the
    // entries does not matter.
    static const std::pair<const char*, Handler> routes[] = {
        {"/api/stations", handleStations}, {"/api/day", handleDay},       {"/api/day.csv", handleDayCsv},
        {"/api/range", handleRange},       {"/api/alarms", handleAlarms}, {"/api/config", handleConfig},
        {"/health", handleHealth},
    };
    for (const auto& [path, handler] : routes) {
        if (request.path != path)
            continue;
        // Checked only once the path is known: POST to /api/day gives 405, POST to an unknown
        // /api/ path gives 404. HEAD runs the same handler as GET, body included.
        if (request.method != "GET" && request.method != "HEAD")
            return errorResponse(ErrorKind::MethodNotAllowed, "method not allowed: " + inQuotes(request.method));
        return handler(c, request);
    }
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (request.path.rfind("/api/", 0) == 0)
        return errorResponse(ErrorKind::NotFound, "unrecognized path: " + inQuotes(request.path));
    return std::nullopt;
}

} // namespace central
