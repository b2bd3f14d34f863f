// The server with logins on and HTTPS, through cpp-httplib's own TLS client:
// who gets what without a login, with Basic credentials, with the form's
// session, and the acknowledgement's route for each role.
#include "central/http_server.h"

#include "testing/mosquitto_broker.h"
#include "testing/scratch_dir.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace central;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// ivanov / "секрет-1" (engineer) and petrova / "pass:word" (viewer).
const char* kUsers =
    "ivanov:engineer:pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=\n"
    "petrova:viewer:pbkdf2-sha256$2000$c2FsdA==$tytemRCRTLNwcOhywWNtIdL2uSqVwo7gusvwMJ+ymec=\n";

// Everything a server needs on disk goes into one scratch folder: the page, the users' file and a
// set of certificates. The tests create the server as a local, so it is gone before the fleet and
// the pool that it refers to.
class LoginServer : public ::testing::Test {
protected:
    LoginServer()
    {
        fs::create_directories(scratch.path() / "www" / "js");
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before a server can read them.
        std::ofstream(scratch.path() / "www" / "index.html") << "<!doctype html><title>centre</title>";
        std::ofstream(scratch.path() / "www" / "js" / "login.js") << "// the form";
        std::ofstream(scratch.path() / "www" / "js" / "app.js") << "// the page";
        scratch.write("centrald.users", kUsers);
        fs::create_directories(scratch.path() / "tls");
        certs = testing_peers::makeCertificates(scratch.path() / "tls");
        // One known station is enough for both uses: the list has something to show, and an
        // acknowledgement for k1 names a station the fleet knows.
        fleet.apply("k1", StationMessage{StateMessage{"online"}}, 1000);
    }

    // Port 0 lets the system choose a free port, so runs side by side do not collide; the real
    // number comes from server.port().
    HttpSettings settings()
    {
        HttpSettings s;
        s.listen = "127.0.0.1:0";
        s.wwwDir = (scratch.path() / "www").string();
        s.usersFile = scratch.file("centrald.users");
        s.tlsCertFile = certs.certFile.string();
        s.tlsKeyFile = certs.keyFile.string();
        return s;
    }

    // Call this only after start(), since the port is not known before. The client trusts just the
    // fixture's own CA and does verify the server, so a wrong certificate shows up as a failed
    // request.
    std::unique_ptr<httplib::SSLClient> client(const HttpServer& server)
    {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", server.port());
        c->set_ca_cert_path(certs.caFile.c_str());
        c->enable_server_certificate_verification(true);
        c->set_connection_timeout(5);
        c->set_read_timeout(10);
        return c;
    }

    testing_support::ScratchDir scratch{"login-server"};
    testing_peers::Certificates certs;
    FleetState fleet{std::chrono::seconds(30)};
    // This pool cannot reach a database, so a 200 in these tests comes from a route that does
    // without one.
    ReaderPool readers{"host=/nonexistent dbname=none", 1};
    std::vector<std::string> sent;
    // Records what would be sent instead of sending it, and answers at once. An empty "sent"
    // therefore proves that a refused request never got as far as the broker's side.
    AckSender ack = [this](const std::string& station, const std::string& payload) {
        sent.push_back(station + " " + payload);
        return AckAnswer{AckAnswer::Kind::Answered, R"({"ok":true,"acknowledged":1})"};
    };
};

TEST_F(LoginServer, NothingButTheFormWithoutALoginThenBasicOrTheSession)
{
    HttpServer server(settings(), fleet, readers, {}, ack, [](const std::string&) {});
    server.start();
    auto c = client(server);

    // The form and its script must load without a login, or nobody could log in. The page's main
    // script and the API stay closed.
    struct Case {
        const char* path;
        int status;
    } anonymous[] = {{"/api/stations", 401}, {"/api/session", 401}, {"/js/app.js", 401}, {"/index.html", 200},
                     {"/", 200}, {"/js/login.js", 200}};
    for (const Case& k : anonymous) {
        auto r = c->Get(k.path);
        ASSERT_TRUE(r) << k.path << ": " << httplib::to_string(r.error());
        EXPECT_EQ(r->status, k.status) << k.path;
        // rfind with position 0 only tests the start of the header, so further fields after the
        // realm are allowed.
        if (k.status == 401) {
            EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("Basic realm=\"centre\"", 0), 0u) << k.path;
        }
    }

    // The password has a colon in it on purpose: Basic credentials are split at the first colon,
    // so "petrova:pass:word" must give the password "pass:word".
    c->set_basic_auth("petrova", "pass:word");
    auto stations = c->Get("/api/stations");
    ASSERT_TRUE(stations);
    EXPECT_EQ(stations->status, 200);
    EXPECT_EQ(Json::parse(stations->body)[0]["id"], "k1");
    // The login is good but the role is not enough, hence 403 and not 401.
    auto refused = c->Post("/api/ack", R"({"station":"k1"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_TRUE(sent.empty());

    // The form's session: a fresh client with the cookie alone.
    auto d = client(server);
    auto login = d->Post("/api/login", {{"X-Centre-Page", "1"}}, R"({"user":"ivanov","password":"секрет-1"})",
                         "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200) << login->body;
    const std::string cookie = login->get_header_value("Set-Cookie");
    // Set-Cookie carries attributes after the first semicolon; a client sends back only the
    // name=value part before it.
    const httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"X-Centre-Page", "1"}};
    auto who = d->Get("/api/session", session);
    ASSERT_TRUE(who);
    EXPECT_EQ(Json::parse(who->body)["user"], "ivanov");
    auto app = d->Get("/js/app.js", session);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->status, 200);
    auto acked = d->Post("/api/ack", session, R"({"station":"k1","reason":"обход"})", "application/json");
    ASSERT_TRUE(acked);
    EXPECT_EQ(acked->status, 200) << acked->body;
    ASSERT_EQ(sent.size(), 1u);
    // The body named no user: the name comes from the session. The station is passed beside the
    // payload and not inside it.
    EXPECT_EQ(sent[0], R"(k1 {"user":"ivanov","reason":"обход"})");

    // The same cookie is sent again after the logout, so the 401 shows that the server itself
    // ended the session and does not rely on the client to forget it.
    d->Post("/api/logout", session, "", "application/json");
    auto after = d->Get("/api/stations", session);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
    // The page's own request gets no challenge (no browser dialog over the form).
    EXPECT_FALSE(after->has_header("WWW-Authenticate"));
    server.stop();
}

TEST_F(LoginServer, AKeyThatIsNotTheCertificatesIsRefusedAtTheStart)
{
    HttpSettings s = settings();
    // A readable key in the right format that belongs to another certificate, so only a check of
    // the pair can catch it.
    s.tlsKeyFile = (scratch.path() / "tls" / "ca.key").string();
    HttpServer server(s, fleet, readers, {}, ack, [](const std::string&) {});
    try {
        // A start() that returns is the failure here. After the throw no thread exists, and the
        // destructor's stop() has nothing to do.
        server.start();
        FAIL() << "started with a key of another certificate";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot serve HTTPS"), std::string::npos) << e.what();
    }
}

} // namespace
