// The handlers' checks of a request, the fleet's list, and the answers
// while the database is away.
#include "central/api_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace {

using namespace central;
using central::testing::kOffset;
using Json = nlohmann::json;
using Api = central::testing::ApiFixture;

// Each case starts from a request that would succeed and changes one thing, so the expected
// failure can only come from that change. A malformed value is 400; a well-formed name the store
// does not know is 404. The loop also checks that the message holds the given fragment, so the
// refusal has to be for the right reason.
TEST_F(Api, BadRequestsNameTheParameterAndUnknownThingsAreNotFound)
{
    // The two stations cover different 404s: "k1" has one version with the single channel TE1, so
    // TE9 is unknown there, while "bare" exists but has no channels at all, so even TE1 is not
    // found.
    const int st = m_store->station("k1");
    m_store->version(st, 1, 1, kOffset, {"TE1"});
    m_store->station("bare"); // values never came, nor a meta

    struct Case {
        const char* path;
        std::multimap<std::string, std::string> params;
        int status;
        const char* named; // in the message
    };
    const std::multimap<std::string, std::string> day = {{"station", "k1"}, {"code", "TE1"}, {"day", "2027-01-04"}};
    // The map comes by value, so the base request stays as it was. The key is erased first because
    // a multimap would otherwise keep both the old and the new value. An empty value means leave
    // the parameter out: with(day, "day", "") gives a request with only station and code.
    auto with = [](std::multimap<std::string, std::string> p, const std::string& k, const std::string& v) {
        p.erase(k);
        if (!v.empty())
            p.emplace(k, v);
        return p;
    };
    // A span of exactly one day, 1800086400 - 1800000000 = 86400 seconds, well inside the limit
    // that the cases below push against.
    const std::multimap<std::string, std::string> range = {
        {"station", "k1"}, {"code", "TE1"}, {"from", "1800000000"}, {"to", "1800086400"}};
    // The limits are tested one step outside: buckets 0 and 10001, limit 0 and 10001, and a span
    // of 400 * 86400 + 1 seconds. "to" equal to "from" is refused too, so an empty range is an
    // error. 2027-02-29 has the right form but 2027 is no leap year, so the calendar has to be
    // checked and not just the digits.
    const std::vector<Case> cases = {
        {"/api/day", with(day, "station", ""), 400, "missing parameter \"station\""},
        {"/api/day", with(day, "station", "k1/values"), 400, "unrecognized station: \"k1/values\""},
        {"/api/day", with(day, "station", "k+"), 400, "station"},
        {"/api/day", with(day, "code", ""), 400, "missing parameter \"code\""},
        {"/api/day", with(day, "day", "2027-13-01"), 400, "unrecognized day: \"2027-13-01\""},
        {"/api/day", with(day, "day", "2027-02-29"), 400, "unrecognized day: \"2027-02-29\""},
        {"/api/day", with(day, "day", "2027-1-04"), 400, "unrecognized day"},
        {"/api/day", with(day, "day", "2027-01-04x"), 400, "unrecognized day"},
        {"/api/day", with(day, "day", ""), 400, "missing parameter \"day\""},
        {"/api/day", with(day, "station", "k9"), 404, "unrecognized station: \"k9\""},
        {"/api/day", with(day, "code", "TE9"), 404, "unrecognized code: \"TE9\""},
        {"/api/day", with(day, "station", "bare"), 404, "bare"},
        {"/api/day.csv", {{"station", "k9"}, {"day", "2027-01-04"}}, 404, "station"},
        {"/api/day.csv", {{"station", "k1"}, {"day", "04.01.2027"}}, 400, "day"},
        {"/api/range", with(range, "from", "abc"), 400, "unrecognized from: \"abc\""},
        {"/api/range", with(range, "from", "-5"), 400, "from"},
        {"/api/range", with(range, "to", "1800000000"), 400, "to must be after from"},
        {"/api/range", with(range, "to", "12e3"), 400, "unrecognized to"},
        {"/api/range", with(range, "to", std::to_string(1800000000 + 400 * 86400 + 1)), 400, "400 days"},
        {"/api/range", with(range, "buckets", "0"), 400, "buckets"},
        {"/api/range", with(range, "buckets", "10001"), 400, "buckets"},
        {"/api/range", with(range, "buckets", " 5"), 400, "buckets"},
        {"/api/range", with(range, "code", "TE9"), 404, "code"},
        {"/api/alarms", {{"limit", "0"}}, 400, "limit"},
        {"/api/alarms", {{"limit", "10001"}}, 400, "limit"},
        {"/api/alarms", {{"from", "x"}}, 400, "from"},
        {"/api/alarms", {{"station", "k9"}}, 404, "station"},
        {"/api/nothing", {}, 404, "/api/nothing"},
    };
    for (const Case& c : cases) {
        const Response r = get(c.path, c.params);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.named << ": " << r.body;
        EXPECT_EQ(r.contentType, "application/json") << c.named;
        // With exceptions off, a body that is not JSON gives a discarded value. That is not an
        // object, so the next check stops the test and prints the body instead of throwing from
        // the parser.
        const Json j = Json::parse(r.body, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.body;
        // The table holds only 400 and 404, which is why a two-way choice is enough; a case with
        // another status needs this line extended.
        EXPECT_EQ(j["error"]["code"], c.status == 400 ? "bad_parameter" : "not_found") << c.named;
        EXPECT_NE(j["error"]["message"].get<std::string>().find(c.named), std::string::npos)
            << c.named << ": " << r.body;
    }
    // The edges that are still good.
    for (const auto& p : {with(range, "buckets", "1"), with(range, "buckets", "10000"),
                          with(range, "to", std::to_string(1800000000 + 400 * 86400))})
        EXPECT_EQ(get("/api/range", p).status, 200);
    // The counterpart of the refused 2027-02-29: 2028 divides by four, so the same day and month
    // are accepted.
    EXPECT_EQ(get("/api/day", with(day, "day", "2028-02-29")).status, 200);
}

// Messages go straight into the fleet's state, without a broker and without the store. k2 is
// applied before k1, yet k1 is expected first, so the list's order is not that of arrival.
TEST_F(Api, StationsComeFromTheFleetState)
{
    MetaMessage meta;
    meta.name = "Котельная 1";
    meta.payload = R"({"station":"k1","period":1,"name":"Котельная 1","channels":[]})";
    AlarmStateMessage alarms;
    alarms.active = 1;
    alarms.unacknowledged = 1;
    alarms.alarms = {{"TE1", "high", 90, "2027-01-04T12:00:00", 1799999000, false}};
    m_fleet.apply("k2", StateMessage{"offline"}, 50);
    m_fleet.apply("k1", StateMessage{"online"}, 100);
    m_fleet.apply("k1", meta, 100);
    m_fleet.apply("k1", alarms, 100);
    m_fleet.apply("k1", LiveMessage{105, {{"TE1", 12.5}, {"P1", std::nullopt}}}, 105);

    // The clock is set by hand. At 120 the last message of k1, at 105, is 15 seconds old, and the
    // station still counts as online since 100.
    m_now = 120;
    const Response r = get("/api/stations", {});
    ASSERT_EQ(r.status, 200);
    const Json j = Json::parse(r.body);
    ASSERT_EQ(j.size(), 2u);
    const Json& k1 = j[0];
    EXPECT_EQ(k1["id"], "k1");
    EXPECT_EQ(k1["name"], "Котельная 1");
    EXPECT_EQ(k1["state"], "online");
    EXPECT_EQ(k1["since"], 100);
    EXPECT_EQ(k1["last"]["utc"], 105);
    EXPECT_EQ(k1["last"]["values"]["TE1"], 12.5);
    // A channel without a value stays in the list as null, so a reader can tell it from a channel
    // that was never sent.
    EXPECT_TRUE(k1["last"]["values"]["P1"].is_null());
    EXPECT_EQ(k1["alarms"]["active"], 1);
    EXPECT_EQ(k1["alarms"]["list"][0]["code"], "TE1");
    EXPECT_EQ(k1["alarms"]["list"][0]["limit"], 90);
    EXPECT_EQ(k1["alarms"]["list"][0]["sinceUtc"], 1799999000);
    EXPECT_EQ(k1["alarms"]["list"][0]["acknowledged"], false);
    EXPECT_EQ(k1["meta"]["period"], 1);
    const Json& k2 = j[1];
    EXPECT_EQ(k2["state"], "offline");
    EXPECT_EQ(k2["since"], 50);
    // k2 has only ever sent its state. The parts that never came are present as null and not left
    // out.
    EXPECT_TRUE(k2["last"].is_null());
    EXPECT_TRUE(k2["alarms"].is_null());
    EXPECT_TRUE(k2["meta"].is_null());

    // Only the clock moves here; no message arrives. The station turns stale from the silence
    // alone, and "since" is 105 + 30 = 135: the moment the silence became too long, counted from
    // the live message and not from the state message at 100 or the time of asking, 200.
    m_now = 200;
    const Json later = Json::parse(get("/api/stations", {}).body);
    EXPECT_EQ(later[0]["state"], "stale");
    EXPECT_EQ(later[0]["since"], 135);
}

TEST_F(Api, ConfigGivesTheLiveFeedsAddressOrNull)
{
    // Whole parsed objects are compared, so spacing and key order do not matter, but a key added
    // to the answer fails the test.
    EXPECT_EQ(Json::parse(get("/api/config", {}).body), Json::parse(R"({"mqttUrl":null,"stationTopic":"station/"})"));
    m_context.websocketUrl = "ws://centre:9001";
    EXPECT_EQ(Json::parse(get("/api/config", {}).body)["mqttUrl"], "ws://centre:9001");
}

TEST_F(Api, WhileTheDatabaseIsDownEveryReadIs503ThenItRecovers)
{
    const int st = m_store->station("k1");
    m_store->version(st, 1, 1, kOffset, {"TE1"});
    const std::multimap<std::string, std::string> day = {{"station", "k1"}, {"code", "TE1"}, {"day", "2027-01-04"}};
    // This first read has to succeed before the cluster stops: it leaves a connection in the pool,
    // and the next read then meets a connection that broke while idle, not a failed first connect.
    ASSERT_EQ(get("/api/day", day).status, 200);
    EXPECT_EQ(get("/health", {}).status, 200);

    // The cluster is shared, so it must be running again when this test ends. Up to the restart
    // the checks are EXPECT and not ASSERT, since an ASSERT would return early and leave the
    // database down for whoever uses it next.
    auto& cluster = central::testing::StoreCluster::shared().cluster();
    cluster.stop();
    const Response lost = get("/api/day", day); // on the pooled connection the server closed
    EXPECT_EQ(lost.status, 503) << lost.body;
    const Response again = get("/api/range", {{"station", "k1"}, {"code", "TE1"}, {"from", "0"}, {"to", "60"}});
    EXPECT_EQ(again.status, 503);
    const Json j = Json::parse(again.body);
    EXPECT_EQ(j["error"]["code"], "unavailable");
    EXPECT_FALSE(j["error"]["message"].get<std::string>().empty());
    const Response health = get("/health", {});
    EXPECT_EQ(health.status, 503);
    // Health reports its parts separately: the whole is 503 because of the database, while the
    // broker's status is still given as it is.
    EXPECT_NE(Json::parse(health.body)["database"], "ok");
    EXPECT_EQ(Json::parse(health.body)["broker"], "subscribed");
    // The list of stations is the fleet's, not the store's: still there.
    EXPECT_EQ(get("/api/stations", {}).status, 200);

    ASSERT_TRUE(cluster.start()) << cluster.log();
    int status = 0;
    // Up to 100 tries with a pause of 100 ms, so about ten seconds of waiting plus the time of the
    // requests. The same pool is used throughout: it has to replace its lost connections by
    // itself.
    for (int i = 0; i < 100 && status != 200; ++i) {
        status = get("/api/day", day).status;
        if (status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(get("/health", {}).status, 200);
}

} // namespace
