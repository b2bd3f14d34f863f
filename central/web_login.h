// Who asks, and what they may do: the one place where a request's login is
// decided (a session cookie from the page's form, or Basic credentials from
// a program) and the handlers of /api/login, /api/logout, /api/session and
// /api/ack. Plain functions of central/http_api's Request and Response.
//
// Without a users file the logins are off: every asker is an anonymous
// viewer (centrald allows that only on a loopback address).
#pragma once

#include "central/fleet_state.h"
#include "central/http_api.h"
#include "central/web_auth.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace central {

inline constexpr const char* kSessionCookie = "centre_session";
// The page sends this header with every request of its own: a 401 to it
// carries no Basic challenge (the browser would pop its own dialog over the
// form), and a form login's POST must carry it (another site's page cannot
// send it without the centre's leave, which centrald never gives).
inline constexpr const char* kPageHeader = "X-Centre-Page";

class WebGate {
public:
    // users: null when logins are off. secureCookie: the session cookie is
    // marked Secure (the page is served over HTTPS, or on loopback).
    WebGate(WebUsers* users, Sessions& sessions, LoginBrake& brake, AuthLog log, bool secureCookie = true);

    bool loginsOn() const { return m_users != nullptr; }

    struct Decision {
        std::optional<Login> login;       // who asks; nothing: nobody logged in
        std::optional<Response> refusal;  // set when the request must be answered with it at once
    };
    // The request's login. Bad Basic credentials are a failed login (logged,
    // braked) and a refusal; a stale cookie is no login at all.
    Decision decide(const Request& request);

    // True for what anybody may fetch: the login form's own files, the
    // login itself, /health.
    static bool isPublic(const Request& request);

    // The refusal of a request that needs a login it does not carry.
    Response unauthorized(const Request& request, const std::string& message = "login required") const;

    Response login(const Request& request);
    Response logout(const Request& request);
    Response session(const Request& request, const std::optional<Login>& login) const;

private:
    std::optional<Login> checkPassword(const std::string& user, const std::string& password, const Request& request,
                                       std::optional<Response>& refusal);
    std::string cookie(const std::string& token, std::chrono::seconds maxAge) const;

    WebUsers* m_users;
    Sessions& m_sessions;
    LoginBrake& m_brake;
    AuthLog m_log;
    bool m_secureCookie;
};

// A header's value, its name in any case.
std::optional<std::string> headerValue(const Request& request, const std::string& name);

// What /api/ack needs of the broker: sends the request's payload to the
// station and returns what came of it.
struct AckAnswer {
    enum class Kind { Answered, NotConnected, TimedOut, Failed } kind = Kind::Failed;
    std::string text; // the station's answer payload, or why there is none
};
using AckSender = std::function<AckAnswer(const std::string& station, const std::string& payload)>;

// POST /api/ack {"station":"k1","reason":"…"}: engineers only. 200 with
// {"station","user","ok":true,"acknowledged":N}, 409 when the station
// refused, 504 when it did not answer within timeoutText, 503 without the
// broker.
Response handleAck(const std::optional<Login>& login, const Request& request, FleetState& fleet,
                   const AckSender& send, const std::string& timeoutText);

} // namespace central
