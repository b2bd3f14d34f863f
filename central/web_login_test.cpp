/*
 * Runs WebGate and handleAck() on hand-built requests, without a network or a broker. The Gate
 * fixture wires real users, sessions and brake to one gate over a scratch users file, so its tests
 * follow a login from the form through the cookie to decide(). AckFixture replaces the broker with
 * a function that records what was sent and returns a prepared answer. LoginsOff builds its own
 * gate without users.
 */
#include "central/web_login.h"

#include "testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using central::Request;
using central::Response;
using central::Role;
using Json = nlohmann::json;

// ivanov / "секрет-1" (engineer) and petrova / "pass:word" (viewer), as
// scripts/central_users.py writes them.
const std::string kUsers =
    "ivanov:engineer:pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=\n"
    "petrova:viewer:pbkdf2-sha256$2000$c2FsdA==$tytemRCRTLNwcOhywWNtIdL2uSqVwo7gusvwMJ+ymec=\n";

// Encodes user:password in Base64, three bytes to four characters. User "a" with an empty password
// gives "a:", bytes 0x61 0x3A, so v is 0x613A00; its six-bit groups 24, 19 and 40 become Y, T and
// o, and the absent third byte becomes '=': "Basic YTo=".
std::string basic(const std::string& user, const std::string& password)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // The cast keeps the bytes of Cyrillic letters from being negative, which would set stray
        // high bits in v.
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size())
            v |= static_cast<unsigned char>(in[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[v & 63] : '=';
    }
    return "Basic " + out;
}

std::optional<std::string> header(const Response& r, const std::string& name)
{
    // Matches the name exactly, unlike headerValue(), so tests also fix the spelling of the
    // headers that the gate writes.
    for (const auto& [k, v] : r.headers)
        if (k == name)
            return v;
    return std::nullopt;
}

// Each test gets a fresh fixture, so failures counted by the brake and sessions opened in one test
// do not reach another.
class Gate : public ::testing::Test {
protected:
    Gate() : scratch("web-gate")
    {
        // The file has to exist before reload() reads it, and users has to exist before the gate
        // takes its pointer.
        scratch.write("centrald.users", kUsers);
        users = std::make_unique<central::WebUsers>(scratch.file("centrald.users"),
            [this](const std::string& l) { log.push_back(l); });
        users->reload();
        // secureCookie is left at its default of true, which is why the cookie test expects ";
        // Secure".
        gate = std::make_unique<central::WebGate>(users.get(), sessions, brake,
            [this](const std::string& l) { log.push_back(l); });
    }

    Request request(std::string method, std::string path, std::multimap<std::string, std::string> headers = {},
                    std::string body = {})
    {
        Request r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.headers = std::move(headers);
        r.body = std::move(body);
        // One fixed address for all requests: the brake counts every failed login of a test
        // against it, whatever the name.
        r.peer = "10.1.2.3";
        return r;
    }

    // The session cookie of a form login.
    std::string formLogin(const std::string& user, const std::string& password)
    {
        const Response r = gate->login(request("POST", "/api/login", {{"X-Centre-Page", "1"}},
            Json{{"user", user}, {"password", password}}.dump()));
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
        // functions. A failed login therefore goes on and gives an empty string, which callers may
        // check.
        EXPECT_EQ(r.status, 200) << r.body;
        const auto c = header(r, "Set-Cookie");
        if (!c)
            return {};
        // Cuts off the attributes: "centre_session=T; Path=/; …" becomes "centre_session=T", the
        // form in which a browser sends it back.
        return c->substr(0, c->find(';'));
    }

    // Members are destroyed in reverse order, so the gate goes before the users, sessions and
    // brake it points to, and log outlives both callbacks that write to it. Keep this order when
    // adding members.
    testing_support::ScratchDir scratch;
    std::vector<std::string> log;
    std::unique_ptr<central::WebUsers> users;
    central::Sessions sessions;
    central::LoginBrake brake;
    std::unique_ptr<central::WebGate> gate;
};

TEST_F(Gate, BasicCredentialsAndFormSessionsDecideWhoAsks)
{
    const std::string cookie = formLogin("petrova", "pass:word");
    ASSERT_FALSE(cookie.empty());
    struct Case {
        const char* what;
        std::multimap<std::string, std::string> headers;
        // No user together with refusal 0 is the third outcome of decide(): the request is
        // nobody's, but not refused at once.
        std::optional<std::string> user; // who asks
        int refusal;                     // 0: not refused at once
    } cases[] = {
        {"nothing", {}, std::nullopt, 0},
        {"basic", {{"Authorization", basic("ivanov", "секрет-1")}}, "ivanov", 0},
        {"basic, header name in lower case", {{"authorization", basic("ivanov", "секрет-1")}}, "ivanov", 0},
        {"basic, wrong password", {{"Authorization", basic("ivanov", "секрет")}}, std::nullopt, 401},
        {"basic, unknown user", {{"Authorization", basic("nobody", "x")}}, std::nullopt, 401},
        {"not basic", {{"Authorization", "Bearer abc"}}, std::nullopt, 401},
        {"the session", {{"Cookie", "x=1; " + cookie}}, "petrova", 0},
        {"a made-up session", {{"Cookie", "centre_session=00"}}, std::nullopt, 0},
    };
    // The cases share one gate and one brake, so they are not independent: the two wrong logins
    // come from the same address, and the second gives 401 and not 429 only because one failure is
    // still free.
    for (const Case& c : cases) {
        const auto d = gate->decide(request("GET", "/api/stations", c.headers));
        EXPECT_EQ(d.login ? std::optional<std::string>(d.login->user) : std::nullopt, c.user) << c.what;
        EXPECT_EQ(d.refusal ? d.refusal->status : 0, c.refusal) << c.what;
    }
    // The failures were logged with the name and the address, never the password.
    std::string all;
    for (const auto& l : log)
        all += l + "\n";
    EXPECT_NE(all.find("failed login of \"nobody\" from 10.1.2.3"), std::string::npos) << all;
    // The wrong password tried above is also the beginning of the right one, so this one search
    // covers both.
    EXPECT_EQ(all.find("секрет"), std::string::npos) << all;
}

TEST_F(Gate, ChallengeForProgramsNotForThePageAndPublicFilesForTheForm)
{
    const Response program = gate->unauthorized(request("GET", "/api/stations"));
    EXPECT_EQ(program.status, 401);
    EXPECT_EQ(header(program, "WWW-Authenticate").value_or("").rfind("Basic realm=\"centre\"", 0), 0u);
    EXPECT_EQ(Json::parse(program.body)["error"]["code"], "unauthorized");
    // The header name is in lower case here, so this also checks that the gate finds it in any
    // case.
    const Response page = gate->unauthorized(request("GET", "/api/stations", {{"x-centre-page", "1"}}));
    EXPECT_EQ(page.status, 401);
    EXPECT_FALSE(header(page, "WWW-Authenticate"));

    for (const char* p : {"/", "/index.html", "/style.css", "/js/login.js", "/js/session.js", "/api/login", "/health"})
        EXPECT_TRUE(central::WebGate::isPublic(request("GET", p))) << p;
    // Near misses of public paths: a trailing slash, a longer file name. They would slip through
    // if paths were compared by prefix.
    for (const char* p : {"/js/app.js", "/api/stations", "/api/session", "/api/ack", "/vendor/mqtt.min.js",
             "/index.html/", "/js/login.js.map", "/API/stations"})
        EXPECT_FALSE(central::WebGate::isPublic(request("GET", p))) << p;
}

TEST_F(Gate, FormLoginCookieLogoutAndAForeignPost)
{
    // No page header here: login() does not ask for it, only decide() does, and only for a session
    // cookie.
    const Response r = gate->login(request("POST", "/api/login", {}, R"({"user":"ivanov","password":"секрет-1"})"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Json::parse(r.body)["role"], "engineer");
    const std::string set = header(r, "Set-Cookie").value_or("");
    for (const char* attr : {"centre_session=", "; HttpOnly", "; Secure", "; SameSite=Strict", "; Path=/", "; Max-Age="})
        EXPECT_NE(set.find(attr), std::string::npos) << attr << " in " << set;
    const std::string cookie = set.substr(0, set.find(';'));

    // A POST with the cookie alone (another site's form) does not act.
    const auto foreign = gate->decide(request("POST", "/api/ack", {{"Cookie", cookie}}));
    ASSERT_TRUE(foreign.refusal);
    EXPECT_EQ(foreign.refusal->status, 403);
    // The same cookie still works, so the 403 refused that one request and did not end the
    // session.
    const auto own = gate->decide(request("POST", "/api/ack", {{"Cookie", cookie}, {"X-Centre-Page", "1"}}));
    EXPECT_FALSE(own.refusal);
    ASSERT_TRUE(own.login);

    gate->logout(request("POST", "/api/logout", {{"Cookie", cookie}}));
    // The browser's copy of the cookie is not what counts: the old token is sent again and must be
    // dead on the server.
    EXPECT_FALSE(gate->decide(request("GET", "/api/stations", {{"Cookie", cookie}})).login);

    // These bodies fail before the password check, so none of them counts as a failed login.
    for (const char* body : {"", "[]", R"({"user":"ivanov"})", R"({"user":1,"password":"x"})", R"({"user":"","password":"x"})"})
        EXPECT_EQ(gate->login(request("POST", "/api/login", {}, body)).status, 400) << body;
    EXPECT_EQ(gate->login(request("GET", "/api/login")).status, 405);
}

TEST_F(Gate, ASessionEndsWhenItsUserLeavesTheFileOrChangesRole)
{
    // Both sessions are opened under the old file; only then is it rewritten, so what changes is
    // the file and not the tokens.
    const std::string engineer = formLogin("ivanov", "секрет-1");
    const std::string viewer = formLogin("petrova", "pass:word");
    // ivanov a viewer now; petrova gone.
    scratch.write("centrald.users",
        "ivanov:viewer:pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=\n");
    // Reloading by hand makes the new file count at once, without waiting for a later look at it.
    users->reload();
    // ivanov is still in the file with the same password, yet the session ends, since it was
    // opened with the engineer's role.
    EXPECT_FALSE(gate->decide(request("GET", "/api/stations", {{"Cookie", engineer}})).login);
    EXPECT_FALSE(gate->decide(request("GET", "/api/stations", {{"Cookie", viewer}})).login);
    const std::string again = formLogin("ivanov", "секрет-1");
    const auto d = gate->decide(request("GET", "/api/stations", {{"Cookie", again}}));
    ASSERT_TRUE(d.login);
    EXPECT_EQ(d.login->role, Role::Viewer);
}

TEST_F(Gate, RepeatedFailuresAreBrakedEvenWithTheRightPassword)
{
    const auto attempt = [&](const char* password) {
        return gate->login(request("POST", "/api/login", {}, Json{{"user", "ivanov"}, {"password", password}}.dump()));
    };
    // The guesses that are free get a plain 401; the last of them starts the wait that the next
    // try runs into.
    for (int i = 0; i < central::LoginBrake::kFreeAttempts; ++i)
        EXPECT_EQ(attempt("guess").status, 401) << i;
    const Response r = attempt("секрет-1");
    EXPECT_EQ(r.status, 429);
    EXPECT_TRUE(header(r, "Retry-After"));
    // And through Basic credentials too.
    const auto d = gate->decide(request("GET", "/api/stations", {{"Authorization", basic("ivanov", "секрет-1")}}));
    ASSERT_TRUE(d.refusal);
    // The wait belongs to the name and the address and not to the way in, so changing from the
    // form to Basic credentials does not get round it. No clock is moved here: the wait must still
    // be running at this point.
    EXPECT_EQ(d.refusal->status, 429);
}

TEST(LoginsOff, EveryAskerIsAnAnonymousViewer)
{
    central::Sessions sessions;
    central::LoginBrake brake;
    // The empty log function is allowed, as the gate tests it before each call.
    central::WebGate gate(nullptr, sessions, brake, {});
    Request r;
    r.path = "/api/stations";
    const auto d = gate.decide(r);
    ASSERT_TRUE(d.login);
    EXPECT_EQ(d.login->role, Role::Viewer);
    EXPECT_EQ(Json::parse(gate.session(r, d.login).body)["logins"], false);
}

// --- /api/ack ---

struct AckFixture : ::testing::Test {
    central::FleetState fleet{std::chrono::seconds(30)};
    // Station and payload of each call to the sender; an empty list proves that a request was
    // turned away earlier.
    std::vector<std::pair<std::string, std::string>> sent;
    // What the sender returns. A test may replace it before calling ack().
    central::AckAnswer answer{central::AckAnswer::Kind::Answered, R"({"ok":true,"acknowledged":2})"};

    // One state message makes k1 known; without it handleAck() would not find the station in the
    // snapshot and would answer 404.
    AckFixture() { fleet.apply("k1", central::StationMessage{central::StateMessage{"online"}}, 1000); }

    Response ack(const std::optional<central::Login>& login, const std::string& body)
    {
        Request r;
        r.method = "POST";
        r.path = "/api/ack";
        r.body = body;
        // The lambda holds the fixture by reference and reads answer when called, so each call
        // sees the answer set last.
        return central::handleAck(login, r, fleet, [&](const std::string& s, const std::string& p) {
            sent.emplace_back(s, p);
            return answer;
        }, "10 s");
    }
};

TEST_F(AckFixture, AnEngineersRequestReachesTheStationWithTheLogin)
{
    const Response r = ack(central::Login{"ivanov", Role::Engineer}, R"({"station":"k1","reason":"обход"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json::parse(r.body)["acknowledged"], 2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "k1");
    // Compared as parsed JSON, so the order of keys in the payload does not matter.
    EXPECT_EQ(Json::parse(sent[0].second), (Json{{"user", "ivanov"}, {"reason", "обход"}}));
}

TEST_F(AckFixture, WhoMayAndWhatComesBack)
{
    const central::Login engineer{"ivanov", Role::Engineer};
    // The cases take copies of the fixture's answer while the table is built, so the loop may
    // overwrite that member later without changing them.
    struct Case {
        const char* what;
        std::optional<central::Login> login;
        std::string body;
        central::AckAnswer answer;
        int status;
        const char* says;
    } cases[] = {
        {"a viewer", central::Login{"petrova", Role::Viewer}, R"({"station":"k1"})", answer, 403, "viewer"},
        {"logins off", central::Login{"", Role::Viewer}, R"({"station":"k1"})", answer, 403, "login"},
        {"no station", engineer, R"({"reason":"x"})", answer, 400, "missing parameter"},
        {"a topic pattern", engineer, R"({"station":"k1/#"})", answer, 400, "unrecognized station"},
        {"unknown station", engineer, R"({"station":"k9"})", answer, 404, "k9"},
        {"long reason", engineer, R"({"station":"k1","reason":")" + std::string(257, 'x') + "\"}", answer, 400, "256"},
        {"not JSON", engineer, "station=k1", answer, 400, "JSON"},
        {"no answer", engineer, R"({"station":"k1"})", {central::AckAnswer::Kind::TimedOut, ""}, 504,
         "did not answer the acknowledgement within 10 s"},
        {"no broker", engineer, R"({"station":"k1"})", {central::AckAnswer::Kind::NotConnected, "away"}, 503, "away"},
        {"refused", engineer, R"({"station":"k1"})",
         {central::AckAnswer::Kind::Answered, R"({"ok":false,"error":"no alarm board at this station"})"}, 409,
         "no alarm board"},
        {"garbled answer", engineer, R"({"station":"k1"})", {central::AckAnswer::Kind::Answered, "ok"}, 500,
         "unrecognized answer"},
    };
    for (const Case& c : cases) {
        // Without this, sends of earlier cases would add up and spoil the count below.
        sent.clear();
        answer = c.answer;
        const Response r = ack(c.login, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_NE(r.body.find(c.says), std::string::npos) << c.what << ": " << r.body;
        // The status tells how far the request got: 409 and the 5xx codes arise only after the
        // sender was called, while 400, 403 and 404 must leave the station untouched. The case
        // without a broker counts as one call too, since the sender itself reports it.
        EXPECT_EQ(sent.size(), c.status >= 500 || c.status == 409 ? 1u : 0u) << c.what;
    }
}

} // namespace
