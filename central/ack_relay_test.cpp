// The relay against a real mosquitto with the centre's access list (as
// scripts/central_users.py writes it), and a station's side that answers
// the way a station's MQTT session does: on the response topic, with the
// request's correlation data.
#include "central/ack_relay.h"

#include "publish/ack_command.h"
#include "testing/mosquitto_broker.h"

#include <gtest/gtest.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// centrald may read everything but write only requests; a station may write only below its own id,
// which covers its answers. petrova reads everything and writes nothing, so her relay can
// subscribe but not send. The names match the logins given to the broker in SetUpTestSuite.
const char* kAcl = R"(user centrald
topic read station/#
topic write station/+/cmd/ack

user k1
topic write station/k1/#
topic read station/k1/cmd/#

user k2
topic write station/k2/#
topic read station/k2/cmd/#

user petrova
topic read station/#
)";

// One station's command side: answers each request with the number of
// requests so far and remembers the users it was given.
class StationSide {
public:
    // The callbacks are set before the network thread starts, so no event is missed. Connecting
    // leads to the subscription, and its SUBACK sets m_ready.
    StationSide(int port, const std::string& id, std::chrono::milliseconds delay = 0ms) : m_id(id), m_delay(delay)
    {
        m_mosq = mosquitto_new(("station-" + id).c_str(), true, this);
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_username_pw_set(m_mosq, id.c_str(), ("pw-" + id).c_str());
        mosquitto_connect_v5_callback_set(m_mosq, [](mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, ("station/" + static_cast<StationSide*>(self)->m_id + "/cmd/ack").c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<StationSide*>(self)->m_ready = true;
        });
        mosquitto_message_v5_callback_set(m_mosq, &StationSide::onMessage);
        mosquitto_connect_async(m_mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_mosq);
    }
    // The disconnect lets the network thread end and loop_stop waits for it, so no callback runs
    // on a client or members already gone.
    ~StationSide()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    // Polls for at most 100 * 50 ms = 5 s. A test that sends a request before the subscription
    // stands would find no receiver for it.
    bool ready()
    {
        for (int i = 0; i < 100 && !m_ready; ++i)
            std::this_thread::sleep_for(50ms);
        return m_ready;
    }
    std::vector<std::string> users()
    {
        std::lock_guard lock(m_mutex);
        return m_users;
    }

private:
    static void onMessage(mosquitto* m, void* self, const mosquitto_message* msg, const mosquitto_property* props)
    {
        auto* s = static_cast<StationSide*>(self);
        // Sleeps on the network thread, so the delay holds back this station's later messages too.
        std::this_thread::sleep_for(s->m_delay);
        const std::string payload(static_cast<const char*>(msg->payload), static_cast<std::size_t>(msg->payloadlen));
        const publish::AckParse parsed = publish::parseAckRequest(payload);
        int n = 0;
        {
            // users() reads the list from the test's thread. A request that does not parse adds no
            // user, so it leaves the count as it was.
            std::lock_guard lock(s->m_mutex);
            if (parsed.request)
                s->m_users.push_back(parsed.request->user);
            n = static_cast<int>(s->m_users.size());
        }
        char* topic = nullptr;
        // Without a response topic there is nowhere to answer, but the user has already been
        // recorded.
        if (!mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &topic, false))
            return;
        void* data = nullptr;
        std::uint16_t length = 0;
        mosquitto_property* out = nullptr;
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false)) {
            // Returned byte for byte, since the relay matches an answer to its request by this
            // value alone.
            mosquitto_property_add_binary(&out, MQTT_PROP_CORRELATION_DATA, data, length);
            std::free(data);
        }
        const std::string answer = parsed.request ? publish::ackAnswer(n) : publish::ackRefusal(parsed.error);
        mosquitto_publish_v5(m, nullptr, topic, static_cast<int>(answer.size()), answer.data(), 1, false, out);
        mosquitto_property_free_all(&out);
        std::free(topic);
    }

    const std::string m_id;
    const std::chrono::milliseconds m_delay;
    mosquitto* m_mosq = nullptr;
    std::atomic<bool> m_ready{false};
    std::mutex m_mutex;
    std::vector<std::string> m_users;
};

class AckRelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One broker serves the whole suite, while each test brings its own stations and relay.
        // The pointer is kept even if the start fails, so that the assertion can print the
        // broker's log.
        s_broker = new testing_peers::MosquittoBroker({false, "centrald", "pw-centrald", false,
            {{"k1", "pw-k1"}, {"k2", "pw-k2"}, {"petrova", "pw-petrova"}}, kAcl});
        ASSERT_TRUE(s_broker->start()) << s_broker->log();
    }
    static void TearDownTestSuite()
    {
        delete s_broker;
        s_broker = nullptr;
    }

    central::BrokerSettings login(const std::string& user)
    {
        central::BrokerSettings b;
        b.port = s_broker->port();
        b.user = user;
        // The test's name in the client id keeps the relays of different tests apart: a broker
        // drops a connection when another logs in under the same id.
        b.clientId = "relay-" + user + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Written with a line end, so the relay logs in only if reading the file strips it. The
        // file has to exist by start(), which reads it.
        scratch.write(user + ".pw", "pw-" + user + "\n");
        b.passwordFile = scratch.file(user + ".pw");
        return b;
    }

    static testing_peers::MosquittoBroker* s_broker;
    testing_support::ScratchDir scratch{"ack-relay"};
};

testing_peers::MosquittoBroker* AckRelayTest::s_broker = nullptr;

// Two requests wait in one relay at the same time and are answered in the reverse order, so
// mixed-up correlations would show.
TEST_F(AckRelayTest, EachRequestGetsItsOwnStationsAnswer)
{
    StationSide k1(s_broker->port(), "k1", 300ms);
    StationSide k2(s_broker->port(), "k2");
    ASSERT_TRUE(k1.ready() && k2.ready());
    central::AckRelay relay(login("centrald"));
    ASSERT_TRUE(relay.start());
    // Two at once: k1 answers later than k2, and each answer finds its own asker.
    auto slow = std::async(std::launch::async,
        [&] { return relay.request("k1", R"({"user":"ivanov","reason":"обход"})", 5s); });
    // Time for the first request to go out. k1 holds it for 300 ms, so it is still waiting when k2
    // is asked.
    std::this_thread::sleep_for(50ms);
    const central::AckOutcome fast = relay.request("k2", R"({"user":"sidorov"})", 5s);
    const central::AckOutcome late = slow.get();
    ASSERT_EQ(fast.kind, central::AckOutcome::Kind::Answered) << fast.answer;
    ASSERT_EQ(late.kind, central::AckOutcome::Kind::Answered) << late.answer;
    // Each station counts its own requests, so both answer 1; had one station received both, one
    // answer would say 2.
    EXPECT_EQ(fast.answer, publish::ackAnswer(1));
    EXPECT_EQ(late.answer, publish::ackAnswer(1));
    EXPECT_EQ(k1.users(), std::vector<std::string>{"ivanov"});
    EXPECT_EQ(k2.users(), std::vector<std::string>{"sidorov"});

    // The station's refusal comes back as it is.
    const central::AckOutcome refused = relay.request("k2", R"({"user":"bad;name"})", 5s);
    // The relay does not look into the payload: a station's refusal is an answer like any other,
    // and Failed is left for requests that were not sent or that the broker refused.
    ASSERT_EQ(refused.kind, central::AckOutcome::Kind::Answered);
    EXPECT_NE(refused.answer.find("\"ok\":false"), std::string::npos) << refused.answer;
}

TEST_F(AckRelayTest, ASilentStationTimesOutAndALateAnswerIsDropped)
{
    central::AckRelay relay(login("centrald"));
    ASSERT_TRUE(relay.start());
    const auto t0 = std::chrono::steady_clock::now();
    // Nobody is subscribed for k1. The 1500 ms become a message expiry of 2 s, and the pause below
    // brings the total to 2700 ms, past that expiry.
    const central::AckOutcome o = relay.request("k1", R"({"user":"ivanov"})", 1500ms);
    EXPECT_EQ(o.kind, central::AckOutcome::Kind::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
    // The request expired in the broker: a station that subscribes now does
    // not act on it.
    std::this_thread::sleep_for(1200ms);
    StationSide k1(s_broker->port(), "k1");
    ASSERT_TRUE(k1.ready());
    // Leaves time for a delivery, as an empty list right after subscribing would prove little.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(k1.users().empty());
}

// The login may read the answers' topic, so the relay becomes ready; only the publish is turned
// down, by the reason code in the PUBACK. Waiting out the 10 s would give TimedOut instead of
// Failed.
TEST_F(AckRelayTest, AViewersLoginMayNotSendAndIsToldAtOnce)
{
    StationSide k1(s_broker->port(), "k1");
    ASSERT_TRUE(k1.ready());
    central::AckRelay relay(login("petrova"));
    ASSERT_TRUE(relay.start());
    const central::AckOutcome o = relay.request("k1", R"({"user":"petrova"})", 10s);
    EXPECT_EQ(o.kind, central::AckOutcome::Kind::Failed) << o.answer;
    EXPECT_NE(o.answer.find("refused"), std::string::npos) << o.answer;
    EXPECT_TRUE(k1.users().empty());
}

// start() succeeds here although the connection fails, since the network thread goes on trying.
// The request gives up after 2 s, the smaller of its 3 s and the relay's limit for logging in, and
// publishes nothing.
TEST_F(AckRelayTest, WithoutTheBrokerTheRequestSaysSo)
{
    central::BrokerSettings b = login("centrald");
    b.port = 1; // nothing listens there
    central::AckRelay relay(b);
    ASSERT_TRUE(relay.start());
    const central::AckOutcome o = relay.request("k1", R"({"user":"ivanov"})", 3s);
    EXPECT_EQ(o.kind, central::AckOutcome::Kind::NotConnected);
}

} // namespace
