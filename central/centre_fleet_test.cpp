// The centre locked down and its faults, with the real programs: a TLS
// broker whose logins and access list come from scripts/central_users.py,
// orvellod stations, centrald and PostgreSQL; a site broker bridged to the
// centre's; the broker restarted, centrald killed, the database stopped, a
// site's bridge cut. After each, the slots stored are the day files' slots.
#include "central/broker_logins_fixture.h"
#include "central/centre_fixture.h"

#include <mosquitto.h>

using namespace centre_testing;
using testing_peers::BrokerOptions;
using testing_peers::MosquittoBroker;

namespace {

testing_peers::PostgresCluster* cluster = nullptr;

// A slot early in the day that no station of these tests recorded.
std::string foreignSlot()
{
    const std::tm t = utcToday();
    char time[64];
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT00:00:03", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    const std::time_t midnight = std::time(nullptr) / 86400 * 86400;
    return R"({"time":")" + std::string(time) + R"(","utc":)" + std::to_string(midnight + 3)
        + R"(,"slot":3,"values":[{"index":0,"code":"P101","value":1.5}]})";
}

class CentreTest : public testing_support::ScratchDirTest {
protected:
    static void SetUpTestSuite() { cluster = &testing_peers::sharedCluster(); }
    void TearDown() override
    {
        if (!cluster->running())
            cluster->start();
    }

    std::unique_ptr<Station>& addStation(const std::string& id, int port, StationLogin login = {})
    {
        stations.push_back(std::make_unique<Station>(scratch.path(), id, port, std::move(login)));
        stations.back()->start();
        return stations.back();
    }
    // Until every station's slots have reached the store for a few seconds.
    void letThemPublish(const Centrald& centrald, std::size_t slots = 5)
    {
        for (auto& s : stations)
            ASSERT_TRUE(waitUntil([&] { return centrald.storedSlots(s->id()).size() >= slots; }, 60s))
                << s->id() << "\n" << s->log() << centrald.log();
    }

    // A broker keeping sessions, centrald on it, and stations st1 and st2
    // publishing until their first slots are stored.
    void startCentreOfTwoStations()
    {
        BrokerOptions options;
        options.persistent = true;
        centreBroker = std::make_unique<MosquittoBroker>(options);
        ASSERT_TRUE(centreBroker->start()) << centreBroker->log();
        centre = std::make_unique<Centrald>(*cluster, scratch.path(), centreBroker->port());
        ASSERT_TRUE(centre->initDb());
        centre->start();
        ASSERT_TRUE(centre->ready()) << centre->log();
        addStation("st1", centreBroker->port());
        addStation("st2", centreBroker->port());
        letThemPublish(*centre);
    }

    std::unique_ptr<MosquittoBroker> centreBroker;
    std::unique_ptr<Centrald> centre;
    std::vector<std::unique_ptr<Station>> stations;
};

// The ACL of central_users.py on a TLS broker: each station writes only its
// own topics, a viewer writes nothing, the historian reads everything;
// stations and centrald both come in over TLS with their own logins.
TEST_F(CentreTest, LoginsAndTlsKeepEachStationToItsOwnTopics)
{
    const Logins logins = makeLogins(scratch.path(), "centrald historian\nst1 station\nst2 station\nwatch viewer\n");
    ASSERT_EQ(logins.passwords.size(), 4u);
    BrokerOptions options;
    options.tls = true;
    options.persistent = true;
    options.passwordFile = logins.passwordFile();
    options.acl = logins.acl();
    MosquittoBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.log();
    const fs::path ca = broker.certificates().caFile;

    std::ofstream(scratch.path() / "centrald.password") << logins.passwords.at("centrald") << "\n";
    Centrald centrald(*cluster, scratch.path(), broker.port(),
        "BrokerTls=1\nBrokerCaFile=" + ca.string() + "\nBrokerUser=centrald\nBrokerPasswordFile="
            + (scratch.path() / "centrald.password").string() + "\n");
    ASSERT_TRUE(centrald.initDb()) << readText(scratch.path() / "init-db.log");
    centrald.start();
    ASSERT_TRUE(centrald.ready()) << centrald.log() << broker.log();

    testing_peers::MqttSubscriber historian(
        broker.port(), "station/#", {"centrald", logins.passwords.at("centrald"), ca, {}});
    ASSERT_TRUE(historian.ready());
    addStation("st1", broker.port(), {"st1", logins.passwords.at("st1"), ca});
    letThemPublish(centrald);
    EXPECT_TRUE(historian.waitFor([](const auto& m) { return !m.empty(); }, 10s));
    EXPECT_FALSE(historian.messages("station/st1/values").empty());

    // st2 speaking as st1, and a viewer speaking at all: refused, and so
    // never stored (slot 3 is in no day file).
    for (const char* who : {"st2", "watch"}) {
        MqttPublisher impostor(broker.port(), who, logins.passwords.at(who), ca);
        EXPECT_EQ(impostor.publish("station/st1/values", foreignSlot()), std::make_pair(0, 135)) << who;
    }
    // Its own topics are its own: st2 may publish there.
    MqttPublisher st2(broker.port(), "st2", logins.passwords.at("st2"), ca);
    EXPECT_EQ(st2.publish("station/st2/values", foreignSlot()), std::make_pair(0, 0));
    // The historian reads every station's topics, st2's as well as st1's.
    EXPECT_TRUE(waitUntil([&] { return historian.messages("station/st2/values").size() == 1; }, 10s));
    // A wrong password is no login at all.
    MqttPublisher guess(broker.port(), "st1", "guessed", ca);
    EXPECT_NE(guess.publish("station/st1/values", foreignSlot()).first, 0);

    expectStoredAsDayFiles(stations, centrald);
    EXPECT_TRUE(waitUntil([&] { return centrald.storedSlots("st2") == std::set<int>{3}; }, 20s));
    EXPECT_EQ(centrald.stop(), 0) << centrald.log();
}

// A site broker bridged to the centre's over TLS with the site's bridge
// login. Killed, its stations' retained "online" stays at the centre, but
// the bridge's will says the site is gone: stale. Restarted, the station
// back-fills the gap through it and is online again.
TEST_F(CentreTest, ASiteWhoseBridgeIsDownIsStaleAndItsGapIsFilledAfter)
{
    const Logins logins = makeLogins(scratch.path(), "centrald historian\nbridge-north bridge:st1\n");
    BrokerOptions centreOptions;
    centreOptions.tls = true;
    centreOptions.persistent = true;
    centreOptions.passwordFile = logins.passwordFile();
    centreOptions.acl = logins.acl();
    MosquittoBroker centre(centreOptions);
    ASSERT_TRUE(centre.start()) << centre.log();

    BrokerOptions siteOptions;
    siteOptions.persistent = true;
    siteOptions.extraConfig = "connection centre-north\naddress 127.0.0.1:" + std::to_string(centre.port())
        + "\nbridge_cafile " + centre.certificates().caFile.string()
        + "\nremote_clientid bridge-north\nremote_username bridge-north\nremote_password "
        + logins.passwords.at("bridge-north")
        + "\ncleansession false\nrestart_timeout 1\nnotifications true\nnotification_topic centre/bridge/north/state\n"
          "topic station/# out 1\ntopic station/+/cmd/# in 1\n";
    MosquittoBroker site(siteOptions);
    ASSERT_TRUE(site.start()) << site.log();

    std::ofstream(scratch.path() / "centrald.password") << logins.passwords.at("centrald") << "\n";
    Centrald centrald(*cluster, scratch.path(), centre.port(),
        "BrokerTls=1\nBrokerCaFile=" + centre.certificates().caFile.string()
            + "\nBrokerUser=centrald\nBrokerPasswordFile=" + (scratch.path() / "centrald.password").string()
            + "\nSiteTopic=centre/bridge/+/state\n\n[Sites]\nnorth=st1\n");
    ASSERT_TRUE(centrald.initDb());
    centrald.start();
    ASSERT_TRUE(centrald.ready()) << centrald.log();
    addStation("st1", site.port());
    letThemPublish(centrald);
    ASSERT_TRUE(waitUntil([&] { return centrald.states()["st1"] == "online"; }, 20s)) << centrald.log();

    site.kill();
    ASSERT_TRUE(waitUntil([&] { return centrald.states()["st1"] == "stale"; }, 20s))
        << centrald.log() << centre.log();
    // Well inside StaleSeconds: only the bridge's will can have said it.
    const std::size_t before = centrald.storedSlots("st1").size();
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(site.start()) << site.log();
    ASSERT_TRUE(waitUntil([&] { return centrald.states()["st1"] == "online"; }, 30s)) << centrald.log();
    ASSERT_TRUE(waitUntil([&] { return centrald.storedSlots("st1").size() > before + 5; }, 30s));
    EXPECT_NE(centrald.log().find("site \"north\": bridge down"), std::string::npos) << centrald.log();
    expectStoredAsDayFiles(stations, centrald);
}

// The centre's broker restarts while two stations publish: its lasting
// sessions (centrald's among them) come back from its persistence, the
// stations send again what it did not acknowledge.
TEST_F(CentreTest, TheBrokerRestarted)
{
    startCentreOfTwoStations();
    if (HasFatalFailure())
        return;
    MosquittoBroker& broker = *centreBroker;
    Centrald& centrald = *centre;

    broker.stop();
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(broker.start()) << broker.log();
    letThemPublish(centrald, 15);
    expectStoredAsDayFiles(stations, centrald);
}

// centrald killed in the middle of the ingest and started again: what it
// had taken from the broker and not stored is in its spool, the rest waits
// in its session; nothing is lost, and no slot beyond the day files is stored.
TEST_F(CentreTest, CentraldKilledDuringTheIngest)
{
    startCentreOfTwoStations();
    if (HasFatalFailure())
        return;
    Centrald& centrald = *centre;

    // Killed at work, then again and again just after it came back, while it
    // takes in what its session queued meanwhile.
    for (int i = 0; i < 3; ++i) {
        centrald.kill();
        std::this_thread::sleep_for(3s);
        centrald.start();
        ASSERT_TRUE(centrald.ready()) << centrald.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * i));
    }
    letThemPublish(centrald, 15);
    expectStoredAsDayFiles(stations, centrald);
}

// PostgreSQL away for a while (25 s here; the same holds for a minute or
// more, up to BacklogSlots): the slots wait in the spool and the broker's
// session, and are stored once it is back.
TEST_F(CentreTest, PostgresqlStoppedForAWhile)
{
    startCentreOfTwoStations();
    if (HasFatalFailure())
        return;
    Centrald& centrald = *centre;

    cluster->stop();
    std::this_thread::sleep_for(25s);
    ASSERT_TRUE(cluster->start()) << cluster->log();
    letThemPublish(centrald, 40);
    expectStoredAsDayFiles(stations, centrald);
    EXPECT_NE(centrald.log().find("retrying in"), std::string::npos) << centrald.log();
}

} // namespace
