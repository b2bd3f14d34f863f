// The broker client against a real mosquitto with lasting sessions: what is
// published while the centre is away arrives when it is back under the same
// id, a full spool pauses the intake without losing a message, and live
// samples go to their listener only.
#include "central/broker_client.h"

#include "central/test_publisher.h"
#include "testing/mosquitto_broker.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <atomic>
#include <set>
#include <thread>

using namespace central;
using namespace std::chrono_literals;
using testing_peers::BrokerOptions;
using testing_peers::MosquittoBroker;
using central_testing::TestPublisher;

namespace {

// Polls every 10 ms and returns as soon as the condition holds, so the limit is a ceiling and
// costs a passing test nothing. On a timeout it returns false, and the caller's assertion adds the
// details.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class BrokerClientTest : public testing_support::ScratchDirTest {
protected:
    // A failed start is fatal here, so the test's body does not run against a missing broker.
    void SetUp() override { ASSERT_TRUE(broker.start()) << broker.log(); }

    // The short retries let a test go through several reconnects within its limits. The broker
    // files a session under the client id, so two clients with the default id take over the same
    // one.
    BrokerSettings settings(const std::string& id = "centrald-test")
    {
        BrokerSettings s;
        s.port = broker.port();
        s.clientId = id;
        s.firstRetry = 50ms;
        s.longestRetry = 200ms;
        return s;
    }
    // Segments are held to half the bound at most, so a small spool still has more than one: 600
    // bytes give segments of up to 300.
    Inbox::Options inboxOptions(std::size_t backlog = 1000, std::uint64_t maxBytes = 16ull << 30)
    {
        Inbox::Options o;
        o.dir = scratch.path() / "spool";
        o.backlog = backlog;
        o.maxBytes = maxBytes;
        o.segmentBytes = std::min<std::uint64_t>(o.segmentBytes, maxBytes / 2);
        o.log = [](const std::string&) {};
        return o;
    }
    // An empty LogLine would send the client's lines to stderr, so silence needs a function that
    // does nothing.
    static LogLine quiet()
    {
        return [](const std::string&) {};
    }

    static BrokerOptions persistent()
    {
        BrokerOptions o;
        o.persistent = true;
        return o;
    }
    MosquittoBroker broker{persistent()};
};

} // namespace

TEST_F(BrokerClientTest, WhatIsSentWhileAwayArrivesUnderTheSameId)
{
    Inbox inbox(inboxOptions());
    {
        BrokerClient first(settings(), inbox, {}, quiet());
        ASSERT_TRUE(first.start());
        // The first client has to get as far as the subscription: before that, the broker has
        // nothing to queue for under this id.
        ASSERT_TRUE(waitUntil([&] { return first.subscribed(); })) << first.status();
        EXPECT_EQ(first.status(), "subscribed");
        first.stop();
        // stop() joins the network thread, so the flag is already down and the status can be read
        // at once.
        EXPECT_NE(first.status(), "subscribed");
    }
    TestPublisher station(broker.port());
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(station.publish("station/k1/values", "slot " + std::to_string(i)));
    // The broker restarts meanwhile: the session and its queue are kept on disk.
    broker.stop();
    ASSERT_TRUE(broker.start()) << broker.log();

    // settings() is called anew, so the port is read after the restart. The id is the first
    // client's, which is what brings the queue back.
    BrokerClient again(settings(), inbox, {}, quiet());
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(waitUntil([&] { return inbox.queued() >= 20; })) << inbox.queued() << " " << again.status();
    // No wait is needed, since the messages were just seen in the queue. They must come out in the
    // order in which they were published.
    const auto got = inbox.take(100, 0ms);
    for (int i = 0; i < 20; ++i) {
        ASSERT_LT(static_cast<std::size_t>(i), got.size());
        EXPECT_EQ(got[static_cast<std::size_t>(i)].topic, "station/k1/values");
        EXPECT_EQ(got[static_cast<std::size_t>(i)].payload, "slot " + std::to_string(i));
    }
    again.stop();
}

TEST_F(BrokerClientTest, AFullSpoolPausesTheIntakeAndLosesNothing)
{
    // The 60 messages below carry 1430 bytes of topics and payloads (60 times 17, plus 410)
    // against a bound of 600, so the inbox must fill up before all of them are in.
    Inbox inbox(inboxOptions(4, 600));
    BrokerClient client(settings(), inbox, {}, quiet());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(waitUntil([&] { return client.subscribed(); })) << client.status();

    constexpr int kMessages = 60;
    TestPublisher station(broker.port());
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(station.publish("station/k1/alarms", "line " + std::to_string(i)));
    // Two steps, since they happen apart: the inbox stops accepting first, and the network thread
    // notices on its next round, disconnects and counts the pause.
    ASSERT_TRUE(waitUntil([&] { return !inbox.accepting(); }));
    ASSERT_TRUE(waitUntil([&] { return client.pauses() > 0; }));

    // A slow consumer: it takes one at a time; the client comes back each
    // time the spool shrinks below half of its bound.
    std::set<std::string> seen;
    // QoS 1 may deliver a message twice around a disconnect. The set drops the repeats, and this
    // list keeps the order of first arrival.
    std::vector<std::string> order;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& m : inbox.take(1, 20ms)) {
                if (seen.insert(m.payload).second)
                    order.push_back(m.payload);
                // Repeats are confirmed too, as each has a sequence number of its own; confirming
                // is what lets the spool shrink and the client return.
                inbox.confirm(m.seq);
            }
            return seen.size() == kMessages;
        },
        60s))
        << seen.size() << " of " << kMessages << "; " << client.status();
    // A second pause shows that the client came back after the first and filled the inbox again.
    EXPECT_GT(client.pauses(), 1u);
    // The order must hold across all the pauses, not just within one connection.
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], "line " + std::to_string(i));
    client.stop();
}

TEST_F(BrokerClientTest, LiveGoesToItsListenerOnlyAndCommandsNowhere)
{
    Inbox inbox(inboxOptions());
    std::mutex mutex;
    std::vector<std::pair<std::string, LiveMessage>> live;
    BrokerClient client(
        settings(), inbox,
        [&](const std::string& station, const LiveMessage& m, std::int64_t) {
            // The listener runs on the client's network thread while the test reads the list on
            // its own.
            std::lock_guard lock(mutex);
            live.emplace_back(station, m);
        },
        quiet());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(waitUntil([&] { return client.subscribed(); })) << client.status();
    TestPublisher station(broker.port());
    // The two times agree for a station three hours ahead of UTC: 12:00:05 there is 09:00:05 UTC,
    // which is 1799053205.
    ASSERT_TRUE(station.publish("station/k7/live",
        R"({"time":"2027-01-04T12:00:05","utc":1799053205,"values":[{"index":0,"code":"TE1","value":61.5}]})", 0));
    ASSERT_TRUE(station.publish("station/k7/cmd/ack", R"({"all":true})"));
    // Raises liveReceived() but fails to decode, so the listener must not be called for it.
    ASSERT_TRUE(station.publish("station/k7/live", "not a live sample", 0));
    ASSERT_TRUE(station.publish("station/k7/state", "online"));
    // Both live messages count, the malformed one included, and only the state is queued. It is
    // published last, after the command that must leave no trace.
    ASSERT_TRUE(waitUntil([&] { return inbox.queued() == 1 && client.liveReceived() == 2; }));
    const auto stored = inbox.take(10, 0ms);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].topic, "station/k7/state");
    std::lock_guard lock(mutex);
    // One entry for two live messages: the one that could be decoded.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].first, "k7");
    EXPECT_EQ(live[0].second.utc, 1799053205);
    ASSERT_EQ(live[0].second.values.size(), 1u);
    EXPECT_EQ(live[0].second.values[0].second, 61.5);
    client.stop();
}

TEST_F(BrokerClientTest, StopCutsTheReconnectWaitShort)
{
    // With nothing listening on the port, the first attempt fails before any login.
    broker.stop();
    Inbox inbox(inboxOptions());
    BrokerSettings s = settings();
    // Both bounds are a minute, so the very first wait is already far longer than stop() may take.
    s.firstRetry = 60s;
    s.longestRetry = 60s;
    std::atomic<int> refusals{0};
    BrokerClient client(s, inbox, {}, [&](const std::string& line) {
        if (line.find("could not connect to the broker") != std::string::npos)
            ++refusals;
    });
    ASSERT_TRUE(client.start());
    // The client logs this line right before it starts to wait, so stop() below meets it in the
    // backoff or on the brink of it.
    ASSERT_TRUE(waitUntil([&] { return refusals > 0; }));
    EXPECT_NE(client.status().find("not connected"), std::string::npos) << client.status();
    // Joins at once, although the next attempt is a minute away (the test's
    // own time limit catches a stop that waits it out).
    client.stop();
    // Still one: the woken thread sees the stop flag at the top of its loop and leaves without
    // another attempt.
    EXPECT_EQ(refusals.load(), 1);
}

// A login of the broker's: a wrong password is refused and said, a missing
// password file is said, and the password file's password is taken. (This
// broker's ACL file filters what it delivers but grants every subscription,
// so a refused SUBACK cannot be shown here.)
// The sites' notifications go to their own listener, never to the inbox,
// and come again (retained) on every connect.
TEST_F(BrokerClientTest, SiteNotificationsGoToTheirListener)
{
    {
        TestPublisher bridge(broker.port());
        // Published with the retain flag before the client exists, so the broker hands it over as
        // soon as the subscription is made.
        ASSERT_TRUE(bridge.publish("centre/bridge/north/state", "0", 1, true));
    }
    Inbox inbox(inboxOptions());
    BrokerSettings s = settings();
    s.siteTopic = "centre/bridge/+/state";
    BrokerClient client(s, inbox, {}, quiet());
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> heard;
    // Set before start(), because the network thread reads the listener without a lock. The
    // payload is a view that ends with the call, so it is copied.
    client.onSite([&](const std::string& topic, std::string_view payload, std::int64_t) {
        std::lock_guard lock(mutex);
        heard.emplace_back(topic, std::string(payload));
    });
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(waitUntil([&] { return client.subscribed(); })) << client.status();
    TestPublisher other(broker.port());
    ASSERT_TRUE(other.publish("centre/bridge/north/state", "1"));
    // Serves as a marker as well: it is sent after the site's message, so once it is queued both
    // notifications are expected to have been heard.
    ASSERT_TRUE(other.publish("station/k1/state", "online"));
    ASSERT_TRUE(waitUntil([&] { return inbox.queued() == 1; }));
    std::lock_guard lock(mutex);
    // The retained "0" and then the fresh "1"; the station's state must not show up here.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (std::pair<std::string, std::string>{"centre/bridge/north/state", "0"}));
    EXPECT_EQ(heard[1].second, "1");
    EXPECT_EQ(inbox.take(10, 0ms).at(0).topic, "station/k1/state");
    client.stop();
}

TEST(BrokerClientLogin, PasswordFile)
{
    testing_support::ScratchDir scratch("centrald-login");
    BrokerOptions options;
    options.persistent = true;
    options.user = "centre";
    options.password = "s3cret";
    MosquittoBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.log();
    scratch.write("wrong", "nope\n");
    scratch.write("right", "s3cret\n");

    struct Case {
        std::string user;
        std::string file;
        bool subscribed;
        std::string said; // in the log or the status
    };
    // The wrong password comes back as CONNACK code 5, which the client words as "not authorized".
    // The file "missing" is never written, so that case fails on reading it, before any connect,
    // and the text must name it.
    const std::vector<Case> cases = {
        {"centre", "wrong", false, ": not authorized; retrying in"},
        {"centre", "missing", false, "missing"},
        {"centre", "right", true, "subscribed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.file);
        // Each case has its own spool and client id, so no session or stored message carries over
        // to the next.
        Inbox::Options io;
        io.dir = scratch.path() / ("spool-" + c.file);
        Inbox inbox(io);
        BrokerSettings s;
        s.port = broker.port();
        s.clientId = "centrald-" + c.file;
        s.user = c.user;
        s.passwordFile = scratch.file(c.file);
        s.firstRetry = 50ms;
        s.longestRetry = 200ms;
        std::mutex mutex;
        std::string said;
        BrokerClient client(s, inbox, {}, [&](const std::string& line) {
            std::lock_guard lock(mutex);
            said += line + "\n";
        });
        ASSERT_TRUE(client.start());
        ASSERT_TRUE(waitUntil([&] {
            // The log text is appended on the network thread. The condition ends on either
            // outcome, so a case that goes the wrong way fails in the checks below instead of
            // running into the limit.
            std::lock_guard lock(mutex);
            return client.subscribed() || said.find(c.said) != std::string::npos;
        })) << said << client.status();
        if (c.subscribed) {
            EXPECT_EQ(client.status(), "subscribed");
        } else {
            EXPECT_FALSE(client.subscribed());
            // The client sets its status before it logs the failure, so the text found above means
            // that the status is there too. The retries that follow are refused as well and keep
            // the prefix.
            EXPECT_NE(client.status().find("not connected: "), std::string::npos) << client.status();
        }
        client.stop();
    }
}

// TLS with the settings' CA file: the broker's certificate is checked
// against it, and a CA that did not sign it is refused.
TEST(BrokerClientTls, TheCaFileDecides)
{
    testing_support::ScratchDir scratch("centrald-tls");
    BrokerOptions options;
    options.tls = true;
    MosquittoBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.log();
    // Another authority, made the same way, signed nothing of this broker's.
    std::filesystem::create_directories(scratch.path() / "other");
    // A complete second set of certificates, of which only the CA file is used.
    const testing_peers::Certificates other = testing_peers::makeCertificates(scratch.path() / "other");
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted);
        Inbox::Options io;
        io.dir = scratch.path() / (trusted ? "spool-trusted" : "spool-other");
        Inbox inbox(io);
        BrokerSettings s;
        s.port = broker.port();
        s.clientId = trusted ? "centrald-tls" : "centrald-tls-other";
        // The broker and the other settings stay alike, so the CA file alone accounts for the
        // different outcomes.
        s.caFile = (trusted ? broker.certificates().caFile : other.caFile).string();
        s.firstRetry = 50ms;
        s.longestRetry = 200ms;
        std::atomic<int> failures{0};
        BrokerClient client(s, inbox, {}, [&](const std::string& line) {
            // A certificate that fails the check ends the handshake before any CONNACK, so the
            // client reports "could not connect" and not a lost link.
            if (line.find("could not connect") != std::string::npos)
                ++failures;
        });
        ASSERT_TRUE(client.start());
        if (trusted) {
            EXPECT_TRUE(waitUntil([&] { return client.subscribed(); })) << client.status();
        } else {
            // Two failures rather than one: the client goes on trying after the first, and a
            // further attempt does not get through either.
            ASSERT_TRUE(waitUntil([&] { return failures >= 2; })) << client.status();
            EXPECT_FALSE(client.subscribed());
        }
        client.stop();
    }
}
