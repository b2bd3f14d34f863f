// The centre's broker as a centre runs it: the password file and access list
// of scripts/central_users.py, a TLS MQTT listener for stations and centrald
// and a TLS websockets listener for the page on 127.0.0.1 only, with
// certificates of a test authority. Who may log in, who may publish where,
// who reads what, and where the page's listener answers.
#include "central/broker_logins_fixture.h"

#include "testing/scratch_dir.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace centre_testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* const kUsers = "centrald historian\nst1 station\nst2 station\nwatch viewer\ndisp engineer\n";

class CentreBrokerTest : public testing_support::ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        logins = makeLogins(scratch.path(), kUsers);
        ASSERT_EQ(logins.passwords.size(), 5u);
        testing_peers::BrokerOptions options;
        options.tls = true;
        options.websockets = true;
        options.passwordFile = logins.passwordFile();
        options.acl = logins.acl();
        broker = std::make_unique<testing_peers::MosquittoBroker>(options);
        ASSERT_TRUE(broker->start()) << broker->log();
        ca = broker->certificates().caFile;
    }
    testing_peers::MqttSubscriber::Login login(const std::string& name) const
    {
        return {name, logins.passwords.at(name), ca, {}};
    }
    std::unique_ptr<MqttPublisher> publisher(const std::string& name, int protocol = MQTT_PROTOCOL_V5) const
    {
        return std::make_unique<MqttPublisher>(broker->port(), name, logins.passwords.at(name), ca, protocol);
    }
    // The page's own MQTT library over the websockets listener: the first
    // word it printed ("connected", "refused:", "no"), with node's exit status
    // agreeing (0 only when connected).
    std::string websocketsLogin(const std::string& user, const std::string& password) const
    {
        const fs::path out = scratch.path() / "ws-login.out";
        fs::remove(out);
        std::vector<std::string> argv = {NODE_PATH, MQTT_WS_LOGIN_SCRIPT, PAGE_MQTT_MODULE,
            "wss://127.0.0.1:" + std::to_string(broker->websocketsPort()) + "/", ca.string()};
        if (!user.empty()) {
            argv.push_back(user);
            argv.push_back(password);
        }
        const bool ok = testing_peers::runProgram(argv, out);
        std::ifstream in(out);
        std::string word;
        in >> word;
        return word + (ok == (word == "connected") ? "" : " (with the wrong exit status)");
    }

    Logins logins;
    std::unique_ptr<testing_peers::MosquittoBroker> broker;
    fs::path ca;
};

TEST_F(CentreBrokerTest, NoLoginNoEntryOnEitherListener)
{
    // MQTT: CONNACK 5 (not authorized) in 3.1.1, 135 in MQTT 5; a wrong
    // password is no better than none (135 too, not 134: the broker does not
    // say whether the login exists).
    struct Case {
        const char* what;
        std::string user, password;
        int protocol, connack;
    } cases[] = {
        {"anonymous, 3.1.1", "", "", MQTT_PROTOCOL_V311, 5},
        {"anonymous, 5", "", "", MQTT_PROTOCOL_V5, 135},
        {"a guessed password, 5", "st1", "guessed", MQTT_PROTOCOL_V5, 135},
        {"the station's own login, 5", "st1", logins.passwords.at("st1"), MQTT_PROTOCOL_V5, 0},
    };
    for (const Case& c : cases) {
        MqttPublisher client(broker->port(), c.user, c.password, ca, c.protocol);
        EXPECT_EQ(client.connack(), c.connack) << c.what;
    }

    // Websockets, as the page logs in.
    struct WsCase {
        const char* what;
        std::string user, password;
        const char* answer;
    } wsCases[] = {
        {"anonymous", "", "", "refused:"},
        {"a guessed password", "watch", "guessed", "refused:"},
        {"the viewer's login", "watch", logins.passwords.at("watch"), "connected"},
        {"the engineer's login", "disp", logins.passwords.at("disp"), "connected"},
    };
    for (const WsCase& c : wsCases)
        EXPECT_EQ(websocketsLogin(c.user, c.password), c.answer) << c.what << "\n" << broker->log();
}

// A station may publish only under its own id. MQTT 5 says so with the
// PUBACK's 135; 3.1.1 acknowledges the publish like any other (reason 0)
// and the broker drops it: either way it never reaches the historian.
TEST_F(CentreBrokerTest, AStationCannotSpeakForAnother)
{
    testing_peers::MqttSubscriber historian(broker->port(), "station/#", login("centrald"));
    ASSERT_TRUE(historian.ready());
    struct Case {
        int protocol, reason;
    } cases[] = {{MQTT_PROTOCOL_V311, 0}, {MQTT_PROTOCOL_V5, 135}};
    for (const Case& c : cases) {
        auto st2 = publisher("st2", c.protocol);
        EXPECT_EQ(st2->publish("station/st1/values", "impostor"), std::make_pair(0, c.reason)) << c.protocol;
        EXPECT_EQ(st2->publish("station/st1/state", "offline"), std::make_pair(0, c.reason)) << c.protocol;
        // What it may publish, after: once that is in, the refused ones would have been too.
        const std::string marker = "marker " + std::to_string(c.protocol);
        EXPECT_EQ(st2->publish("station/st2/values", marker), std::make_pair(0, 0));
        EXPECT_TRUE(historian.waitFor(
            [&](const auto& all) {
                for (const auto& m : all)
                    if (m.payload == marker)
                        return true;
                return false;
            },
            10s));
    }
    EXPECT_TRUE(historian.messages("station/st1/values").empty());
    EXPECT_TRUE(historian.messages("station/st1/state").empty());
    EXPECT_EQ(historian.messages("station/st2/values").size(), 2u);
}

// Acknowledging an alarm is an engineer's (and centrald's, which relays the
// page's): a viewer's acknowledgement never reaches the station.
TEST_F(CentreBrokerTest, OnlyAnEngineerOrTheHistorianAcknowledges)
{
    testing_peers::MqttSubscriber station(broker->port(), "station/st1/cmd/#", login("st1"));
    ASSERT_TRUE(station.ready());
    struct Case {
        const char* who;
        int reason;
    } cases[] = {{"watch", 135}, {"disp", 0}, {"centrald", 0}, {"st2", 135}};
    for (const Case& c : cases)
        EXPECT_EQ(publisher(c.who)->publish("station/st1/cmd/ack", c.who), std::make_pair(0, c.reason)) << c.who;
    ASSERT_TRUE(station.waitFor([](const auto& all) { return all.size() >= 2; }, 10s));
    // The last one allowed was centrald's: everything before it is in.
    ASSERT_TRUE(station.waitFor([](const auto& all) { return all.back().payload == "centrald"; }, 10s));
    std::vector<std::string> got;
    for (const auto& m : station.messages("station/st1/cmd/ack"))
        got.push_back(m.payload);
    EXPECT_EQ(got, (std::vector<std::string>{"disp", "centrald"}));
}

// The historian reads every station's topics; a station reads nothing of
// the others', nor its own data, only the commands sent to it.
TEST_F(CentreBrokerTest, TheHistorianReadsEveryStationAStationOnlyItsCommands)
{
    testing_peers::MqttSubscriber historian(broker->port(), "station/#", login("centrald"));
    testing_peers::MqttSubscriber st1(broker->port(), "station/#", login("st1"));
    ASSERT_TRUE(historian.ready());
    ASSERT_TRUE(st1.ready());
    EXPECT_EQ(publisher("st1")->publish("station/st1/values", "1"), std::make_pair(0, 0));
    EXPECT_EQ(publisher("st2")->publish("station/st2/values", "2"), std::make_pair(0, 0));
    EXPECT_EQ(publisher("st2")->publish("station/st2/alarms", "3"), std::make_pair(0, 0));
    EXPECT_EQ(publisher("disp")->publish("station/st2/cmd/ack", "4"), std::make_pair(0, 0));
    EXPECT_EQ(publisher("disp")->publish("station/st1/cmd/ack", "5"), std::make_pair(0, 0));
    ASSERT_TRUE(historian.waitFor([](const auto& all) { return all.size() >= 5; }, 10s));
    std::vector<std::string> topics;
    for (const auto& m : historian.messages())
        topics.push_back(m.topic);
    std::sort(topics.begin(), topics.end());
    EXPECT_EQ(topics, (std::vector<std::string>{"station/st1/cmd/ack", "station/st1/values", "station/st2/alarms",
                          "station/st2/cmd/ack", "station/st2/values"}));
    ASSERT_TRUE(st1.waitFor([](const auto& all) { return !all.empty(); }, 10s));
    const auto mine = st1.messages();
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].topic, "station/st1/cmd/ack");
}

// Connects to host:port, shakes hands over TLS with the test authority and
// asks for a websockets upgrade with MQTT as the subprotocol: the answer's
// status line, or "refused" when nothing listens there.
std::string upgradeProbe(const char* host, int port, const fs::path& ca)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &a.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        ::close(s);
        return e == ECONNREFUSED ? "refused" : std::string("connect: ") + std::strerror(e);
    }
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_load_verify_locations(ctx.get(), ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), s);
    std::string answer;
    if (SSL_connect(ssl.get()) != 1) {
        answer = "no TLS handshake";
    } else {
        const std::string request = std::string("GET / HTTP/1.1\r\nHost: ") + host
            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: mqtt\r\n\r\n";
        SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
        char buf[512];
        while (answer.find("\r\n") == std::string::npos) {
            const int n = SSL_read(ssl.get(), buf, sizeof buf);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
        answer = answer.substr(0, answer.find("\r\n"));
    }
    ::close(s);
    return answer;
}

// The page's listener is for this machine's own proxy or browser: it answers
// on 127.0.0.1 and on no other address, not even another of the loopback's
// (a websockets listener bound with bind_interface answers on all of them).
TEST_F(CentreBrokerTest, ThePagesListenerAnswersOnlyOn127001)
{
    EXPECT_EQ(upgradeProbe("127.0.0.1", broker->websocketsPort(), ca), "HTTP/1.1 101 Switching Protocols");
    EXPECT_EQ(upgradeProbe("127.0.0.2", broker->websocketsPort(), ca), "refused");
    EXPECT_EQ(upgradeProbe("127.0.0.2", broker->port(), ca), "refused");
}

} // namespace
