/*
 * Decides who sent a request and answers the login, logout, session and acknowledgement calls.
 * decide() looks at Basic credentials first and the session cookie second, and yields a login, a
 * refusal, or neither when nobody is logged in. Basic credentials and the login form both pass
 * through checkPassword(), so they share one brake and one log. Only the form opens a session,
 * whose token goes out in the cookie that decide() reads on later requests. handleAck() takes a
 * login, checks role and body, and only then hands a payload to the sender and turns the outcome
 * into a response.
 */
#include "central/web_login.h"

#include "publish/ack_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace central {

namespace {

using Json = nlohmann::ordered_json;

Response jsonResponse(const Json& body, int status = 200)
{
    Response r;
    r.status = status;
    // The replace handler puts U+FFFD where the text is not valid UTF-8. With the default handler
    // dump() would throw on such bytes, which can come in from a request or a station.
    r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

// Writes a string as a JSON literal, so outside text stays on one line of a log or message: a line
// feed in a login name comes out as the two characters \n.
std::string quoted(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

bool sameLetters(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal takes the length from a alone and would read
    // past the end of a shorter b. The casts are needed since std::tolower is undefined for
    // negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

Response braked(std::chrono::seconds wait)
{
    Response r = errorResponse(ErrorKind::TooManyAttempts,
        "too many failed logins: try again in " + std::to_string(wait.count()) + " s");
    r.headers.emplace_back("Retry-After", std::to_string(wait.count()));
    return r;
}

// The files the login form needs before anybody logged in: the page's shell,
// its style and the modules that show the form.
constexpr const char* kPublicPaths[] = {"/", "/index.html", "/style.css", "/js/login.js", "/js/session.js",
                                        "/api/login", "/health"};

} // namespace

// Returns a copy of the first match, or nothing when the header is absent; a header present with
// an empty value still counts as found.
std::optional<std::string> headerValue(const Request& request, const std::string& name)
{
    for (const auto& [k, v] : request.headers)
        if (sameLetters(k, name))
            return v;
    return std::nullopt;
}

// The gate keeps the pointer and the references without owning them, so users, sessions and brake
// must outlive it.
WebGate::WebGate(WebUsers* users, Sessions& sessions, LoginBrake& brake, AuthLog log, bool secureCookie)
    : m_users(users), m_sessions(sessions), m_brake(brake), m_log(std::move(log)), m_secureCookie(secureCookie)
{
}

bool WebGate::isPublic(const Request& request)
{
    // The whole path has to match, letter case included, so a longer path that merely begins with
    // a public one is not public.
    return std::any_of(std::begin(kPublicPaths), std::end(kPublicPaths),
        [&](const char* p) { return request.path == p; });
}

Response WebGate::unauthorized(const Request& request, const std::string& message) const
{
    Response r = errorResponse(ErrorKind::Unauthorized, message);
    // Only the presence of the page's header counts, not its value.
    if (!headerValue(request, kPageHeader))
        r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"centre\", charset=\"UTF-8\"");
    return r;
}

// On success returns the login; on every other path returns nothing and sets refusal, which
// callers rely on. Needs m_users, so both callers deal with switched-off logins first.
std::optional<Login> WebGate::checkPassword(const std::string& user, const std::string& password,
                                            const Request& request, std::optional<Response>& refusal)
{
    // The brake is asked before the password is looked at, so during a wait even the right
    // password is refused and a guess learns nothing. Such a refusal is not counted as another
    // failure.
    if (const auto wait = m_brake.wait(user, request.peer); wait.count() > 0) {
        if (m_log)
            m_log("refused a login of " + quoted(user) + " from " + request.peer + ": too many failures, "
                + std::to_string(wait.count()) + " s to wait");
        refusal = braked(wait);
        return std::nullopt;
    }
    auto login = m_users->verify(user, password);
    if (!login) {
        m_brake.failed(user, request.peer);
        if (m_log)
            m_log("failed login of " + quoted(user) + " from " + request.peer);
        refusal = unauthorized(request, "wrong login or password");
        return std::nullopt;
    }
    m_brake.succeeded(user);
    return login;
}

WebGate::Decision WebGate::decide(const Request& request)
{
    Decision d;
    if (!m_users) {
        // The empty name marks the anonymous asker; handleAck() turns it away for that.
        d.login = Login{"", Role::Viewer};
        return d;
    }
    // Once an Authorization header is there the cookie is not looked at, so bad credentials are
    // refused even beside a live session. Requests with Basic credentials also never reach the
    // page header check below.
    if (const auto auth = headerValue(request, "Authorization")) {
        const auto credentials = basicCredentials(*auth);
        if (!credentials) {
            d.refusal = unauthorized(request, "unrecognized Authorization header (Basic expected)");
            return d;
        }
        d.login = checkPassword(credentials->first, credentials->second, request, d.refusal);
        return d;
    }
    const auto cookies = headerValue(request, "Cookie");
    const auto token = cookies ? cookieValue(*cookies, kSessionCookie) : std::nullopt;
    if (!token)
        return d;
    // An unknown or ended token leaves both fields empty: the request goes on as nobody's, and a
    // public path can still be served to it.
    auto login = m_sessions.find(*token);
    if (!login)
        return d;
    // The file decides now, not at the login: a user taken out of it, or
    // given another role, ends the session.
    const auto role = m_users->roleOf(login->user);
    if (!role || *role != login->role) {
        // Closing the session here makes the end final: giving the user the old role back in the
        // file does not revive the token.
        m_sessions.close(*token);
        return d;
    }
    // A form's POST from the page carries the page's header; a cookie alone
    // (another site's form) does not act.
    if (request.method != "GET" && request.method != "HEAD" && !headerValue(request, kPageHeader)) {
        d.refusal = errorResponse(ErrorKind::Forbidden, std::string("missing header \"") + kPageHeader + "\"");
        return d;
    }
    d.login = std::move(login);
    return d;
}

// Builds the Set-Cookie value. Token "ab" with 3600 s and m_secureCookie set gives
// "centre_session=ab; Path=/; Max-Age=3600; HttpOnly; SameSite=Strict; Secure". A Max-Age of 0
// makes the browser drop the cookie.
std::string WebGate::cookie(const std::string& token, std::chrono::seconds maxAge) const
{
    return std::string(kSessionCookie) + "=" + token + "; Path=/; Max-Age=" + std::to_string(maxAge.count())
        + "; HttpOnly; SameSite=Strict" + (m_secureCookie ? "; Secure" : "");
}

Response WebGate::login(const Request& request)
{
    if (request.method != "POST")
        return errorResponse(ErrorKind::MethodNotAllowed, "method not allowed: " + quoted(request.method));
    if (!m_users)
        return errorResponse(ErrorKind::NotFound, "logins are off at this centre");
    Json body;
    try {
        body = Json::parse(request.body);
    } catch (const Json::exception&) {
        return errorResponse(ErrorKind::BadParameter, "request body is not JSON");
    }
    // The order of these tests matters: contains() comes before body["user"], because operator[]
    // on a non-const object would insert a missing key, and the type is checked before get(),
    // which throws on a mismatch.
    if (!body.is_object() || !body.contains("user") || !body["user"].is_string() || !body.contains("password")
        || !body["password"].is_string())
        return errorResponse(ErrorKind::BadParameter, "expected {\"user\":…,\"password\":…}");
    const std::string user = body["user"].get<std::string>();
    // The limit is in bytes, so a name in Cyrillic, two bytes a letter, may have 32 letters. Names
    // turned away here do not reach the brake.
    if (user.empty() || user.size() > 64)
        return errorResponse(ErrorKind::BadParameter, "unrecognized user: " + quoted(user));
    std::optional<Response> refusal;
    const auto login = checkPassword(user, body["password"].get<std::string>(), request, refusal);
    if (!login)
        return *refusal;
    const std::string token = m_sessions.open(*login);
    if (m_log)
        m_log("login of " + quoted(login->user) + " (" + roleName(login->role) + ") from " + request.peer);
    Response r = jsonResponse({{"user", login->user}, {"role", roleName(login->role)}, {"logins", true}});
    r.headers.emplace_back("Set-Cookie", cookie(token, m_sessions.longest()));
    // The response carries the session token, so caches must not keep it.
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

Response WebGate::logout(const Request& request)
{
    if (request.method != "POST")
        return errorResponse(ErrorKind::MethodNotAllowed, "method not allowed: " + quoted(request.method));
    // A missing or unknown cookie is no error: the answer is the same, and the browser is told to
    // drop its cookie either way.
    if (const auto cookies = headerValue(request, "Cookie"))
        if (const auto token = cookieValue(*cookies, kSessionCookie))
            m_sessions.close(*token);
    Response r = jsonResponse({{"user", nullptr}});
    r.headers.emplace_back("Set-Cookie", cookie("", std::chrono::seconds(0)));
    return r;
}

Response WebGate::session(const Request&, const std::optional<Login>& login) const
{
    if (!m_users)
        return jsonResponse({{"user", nullptr}, {"role", "viewer"}, {"logins", false}});
    // With logins on, login must hold a value, as it is dereferenced unchecked; the caller has to
    // refuse a request without one beforehand.
    return jsonResponse({{"user", login->user}, {"role", roleName(login->role)}, {"logins", true}});
}

// Checks go from the asker to the body to the fleet, and each failure returns before send is
// called, so a station hears only of requests that passed them all.
Response handleAck(const std::optional<Login>& login, const Request& request, FleetState& fleet,
                   const AckSender& send, const std::string& timeoutText)
{
    if (request.method != "POST")
        return errorResponse(ErrorKind::MethodNotAllowed, "method not allowed: " + quoted(request.method));
    if (!login || login->user.empty())
        return errorResponse(ErrorKind::Forbidden, "acknowledgement needs an engineer's login");
    if (login->role != Role::Engineer)
        return errorResponse(ErrorKind::Forbidden, "user " + quoted(login->user) + " may not acknowledge (viewer)");
    if (!publish::acceptableUser(login->user))
        return errorResponse(ErrorKind::Forbidden, "login " + quoted(login->user) + " cannot be named in a journal");
    Json body;
    try {
        body = Json::parse(request.body);
    } catch (const Json::exception&) {
        return errorResponse(ErrorKind::BadParameter, "request body is not JSON");
    }
    if (!body.is_object() || !body.contains("station") || !body["station"].is_string())
        return errorResponse(ErrorKind::BadParameter, "missing parameter \"station\"");
    const std::string station = body["station"].get<std::string>();
    // '/', '+' and '#' are the MQTT topic separator and wildcards, so a name holding them could
    // address something other than one station. The cast keeps UTF-8 bytes from 0x80 up from being
    // negative and so taken for control characters.
    if (station.empty() || station.size() > 256 || station.find_first_of("/+#") != std::string::npos
        || std::any_of(station.begin(), station.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return errorResponse(ErrorKind::BadParameter, "unrecognized station: " + quoted(station));
    std::string reason;
    // A null reason is treated like an absent one.
    if (body.contains("reason") && !body["reason"].is_null()) {
        if (!body["reason"].is_string())
            return errorResponse(ErrorKind::BadParameter, "reason is not a string");
        reason = body["reason"].get<std::string>();
        if (reason.size() > publish::kMaxAckReasonBytes)
            return errorResponse(ErrorKind::BadParameter, "reason longer than 256 bytes");
    }
    const auto known = fleet.snapshot(0);
    if (std::none_of(known.begin(), known.end(), [&](const StationView& v) { return v.id == station; }))
        return errorResponse(ErrorKind::NotFound, "unrecognized station: " + quoted(station));

    // The user comes from the login and not from the body, so nobody can acknowledge in another's
    // name. An empty reason is left out altogether.
    Json payload{{"user", login->user}};
    if (!reason.empty())
        payload["reason"] = reason;
    const AckAnswer a = send(station, payload.dump());
    switch (a.kind) {
    case AckAnswer::Kind::NotConnected:
        return errorResponse(ErrorKind::Unavailable, "could not send the acknowledgement: " + a.text);
    case AckAnswer::Kind::TimedOut:
        return errorResponse(ErrorKind::Timeout,
            "station " + quoted(station) + " did not answer the acknowledgement within " + timeoutText
                + " (offline, or not taking commands)");
    case AckAnswer::Kind::Failed:
        return errorResponse(ErrorKind::Internal, "could not send the acknowledgement: " + a.text);
    case AckAnswer::Kind::Answered:
        break;
    }
    Json answer;
    try {
        // If parsing throws, answer stays null, fails the is_object() test below and ends in the
        // same error as an answer of the wrong shape.
        answer = Json::parse(a.text);
    } catch (const Json::exception&) {
    }
    if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean())
        return errorResponse(ErrorKind::Internal, "station " + quoted(station) + " gave an unrecognized answer");
    if (!answer["ok"].get<bool>()) {
        const std::string why = answer.contains("error") && answer["error"].is_string()
            ? answer["error"].get<std::string>() : std::string("no reason given");
        return errorResponse(ErrorKind::Refused, "station " + quoted(station) + " refused the acknowledgement: " + why);
    }
    // A missing or non-integer count is reported as 0; the acknowledgement still stands, since the
    // station said ok.
    const int n = answer.contains("acknowledged") && answer["acknowledged"].is_number_integer()
        ? answer["acknowledged"].get<int>() : 0;
    return jsonResponse({{"station", station}, {"user", login->user}, {"ok", true}, {"acknowledged", n}});
}

} // namespace central
