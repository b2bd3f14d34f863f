/*
 * Replays scripted messages and bridge changes against FleetState and checks the state, since and
 * last values it reports. Time is a plain argument on every call, so no test sleeps or reads a
 * clock, and the small numbers can be added up by hand. Two tests are tables of cases: each case
 * gets a fresh FleetState, has its steps applied in order and is then asked once at askedAt. The
 * other two walk through one scenario each, for last values and for stations seeded from the
 * store.
 */
#include "central/fleet_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using central::FleetState;
using central::LinkState;
using central::StationMessage;

// Seconds of silence allowed. The bound is inclusive: heard at 100, a station is still online at
// 130 and stale at 131.
constexpr int kStale = 30;

// utc is the centre's clock at arrival, passed as nowUtc; it is separate from any utc inside the
// message.
struct Step {
    std::int64_t utc;
    StationMessage message;
};

// A one-channel message. Its utc stamps the slot and may lie well before the arrival time given to
// apply.
central::ValuesMessage values(std::int64_t utc, float v)
{
    central::ValuesMessage m;
    m.utc = utc;
    m.codes = {"TE1"};
    m.values = {v};
    return m;
}

// since is the expected moment of the change, which for a silent station lies before askedAt.
struct Sequence {
    const char* what;
    std::vector<Step> steps;
    std::int64_t askedAt;
    LinkState state;
    std::int64_t since;
};

// Worked case: heard at 120, asked at 151, the silence is 31 > 30, so the station is stale since
// 120 + 30 = 150, not since 151. When a stale station speaks again at 200, it is online since 200.
// Values alone never make a station online: without a state message it stays offline with since 0.
TEST(FleetState, StateAndSinceFollowTheSequence)
{
    using central::StateMessage;
    const std::vector<Sequence> cases = {
        {"online and heard lately", {{100, StateMessage{"online"}}, {120, values(120, 1)}}, 140, LinkState::Online, 100},
        {"online, silent past the bound", {{100, StateMessage{"online"}}, {120, values(120, 1)}}, 151,
         LinkState::Stale, 150},
        {"exactly at the bound still online", {{100, StateMessage{"online"}}}, 130, LinkState::Online, 100},
        {"stale, then heard again", {{100, StateMessage{"online"}}, {200, values(200, 1)}}, 210, LinkState::Online, 200},
        {"offline will", {{100, StateMessage{"online"}}, {110, StateMessage{"offline"}}}, 500, LinkState::Offline, 110},
        {"clean stop", {{100, StateMessage{"online"}}, {110, StateMessage{"stopped"}}}, 120, LinkState::Offline, 110},
        {"stale, then the will", {{100, StateMessage{"online"}}, {400, StateMessage{"offline"}}}, 401,
         LinkState::Offline, 400},
        {"values without any state", {{100, values(100, 1)}}, 101, LinkState::Offline, 0},
        {"first word is the will", {{100, values(100, 1)}, {110, StateMessage{"offline"}}}, 120, LinkState::Offline,
         110},
        {"a meta or alarm line is not a sign of life",
         {{100, StateMessage{"online"}}, {125, central::MetaMessage{}}, {128, central::AlarmMessage{}}}, 140,
         LinkState::Stale, 130},
        {"live keeps it online", {{100, StateMessage{"online"}}, {125, central::LiveMessage{125, {}}}}, 150,
         LinkState::Online, 100},
        {"repeated online keeps since", {{100, StateMessage{"online"}}, {110, StateMessage{"online"}}}, 120,
         LinkState::Online, 100},
    };
    for (const Sequence& c : cases) {
        // A new object per case, since the same id "k1" would otherwise carry its since and state
        // into the next one.
        FleetState fleet{std::chrono::seconds(kStale)};
        for (const Step& s : c.steps)
            fleet.apply("k1", s.message, s.utc);
        // Staleness is worked out on this read; no message arrives to trigger it.
        const auto v = fleet.station("k1", c.askedAt);
        // Stops before the dereferences below; the case's text tells which row failed.
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(v->state, c.state) << c.what;
        EXPECT_EQ(v->since, c.since) << c.what;
    }
}

TEST(FleetState, LastValuesComeFromTheNewestOfLiveAndValues)
{
    FleetState fleet{std::chrono::seconds(kStale)};
    fleet.apply("k1", values(1000, 5), 1000);
    // P1 has no reading. It must stay in the list with an empty value rather than drop out.
    fleet.apply("k1", central::LiveMessage{1002, {{"TE1", 6.0}, {"P1", std::nullopt}}}, 1002);
    // A back-filled slot of an hour ago does not replace the live sample.
    fleet.apply("k1", values(-2600, 1), 1003);
    // Slot -2600 came in last but is older than 1002, so the live sample still stands.
    auto v = fleet.station("k1", 1004);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->lastUtc, 1002);
    ASSERT_EQ(v->last.size(), 2u);
    EXPECT_EQ(v->last[0].second, 6.0);
    EXPECT_FALSE(v->last[1].second);

    // 1005 is newer than 1002, so the whole list is replaced, not merged: P1 is gone and one entry
    // remains.
    fleet.apply("k1", values(1005, 7), 1005);
    v = fleet.station("k1", 1006);
    ASSERT_EQ(v->lastUtc, 1005);
    ASSERT_EQ(v->last.size(), 1u);
    EXPECT_EQ(v->last[0].second, 7.0);
}

TEST(FleetState, SeededStationsAreSortedNamedAndYieldToMessages)
{
    // k2 is seeded before k1, so the order of the snapshot below shows sorting by id, not by
    // insertion.
    FleetState fleet{std::chrono::seconds(kStale)};
    fleet.seed("k2", "", "offline", 50);
    fleet.seed("k1", "Котельная 1", "online", 90);
    central::MetaMessage meta;
    meta.name = "Котельная 2";
    fleet.apply("k2", meta, 100);
    fleet.seed("k2", "old", "online", 10); // the store is older than this run

    // k1 counts as heard at its seeded 90; at 110 that is 20 seconds ago, within the bound.
    const auto all = fleet.snapshot(110);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "k1");
    EXPECT_EQ(all[0].name, "Котельная 1");
    EXPECT_EQ(all[0].state, LinkState::Online);
    EXPECT_EQ(all[1].name, "Котельная 2");
    EXPECT_EQ(all[1].state, LinkState::Offline);
    // The meta message changed the name only; state and since are still the seeded ones.
    EXPECT_EQ(all[1].since, 50);
    // Seeded online and never heard since: stale from its change plus the bound.
    EXPECT_EQ(fleet.station("k1", 200)->state, LinkState::Stale);
    // 90 + 30 = 120, although nobody asked before 200.
    EXPECT_EQ(fleet.station("k1", 200)->since, 120);
    EXPECT_FALSE(fleet.station("k3", 200));
}

// A site's bridge going down and up between the station's own messages.
struct SiteStep {
    std::int64_t utc;
    std::optional<StationMessage> message; // else the bridge's state
    // Read only when message is empty.
    bool up = true;
};

// Two sinces to follow. Online at 100 and bridge down at 200: the silence had already made the
// station stale at 130, so 130 stays. Down at 105 and up at 120: last heard at 100, before 120, so
// it is still stale since 105 until the values at 121 bring it online.
TEST(FleetState, AStationBehindADownBridgeIsStaleUntilHeardAfterItCameUp)
{
    using central::StateMessage;
    const auto down = [](std::int64_t t) { return SiteStep{t, std::nullopt, false}; };
    const auto up = [](std::int64_t t) { return SiteStep{t, std::nullopt, true}; };
    const auto said = [](std::int64_t t, StationMessage m) { return SiteStep{t, std::move(m)}; };
    struct Case {
        const char* what;
        std::vector<SiteStep> steps;
        std::int64_t askedAt;
        LinkState state;
        std::int64_t since;
    };
    const std::vector<Case> cases = {
        {"bridge up from the start", {up(90), said(100, StateMessage{"online"})}, 110, LinkState::Online, 100},
        {"retained online, bridge down", {said(100, StateMessage{"online"}), down(105)}, 110, LinkState::Stale, 105},
        {"down outlasts the silence bound", {said(100, StateMessage{"online"}), down(105)}, 500, LinkState::Stale,
         105},
        {"an offline station behind a down bridge is unknown too",
         {said(100, StateMessage{"offline"}), down(105)}, 110, LinkState::Stale, 105},
        {"silent-stale first keeps its since", {said(100, StateMessage{"online"}), down(200)}, 210, LinkState::Stale,
         130},
        {"up again but not heard yet", {said(100, StateMessage{"online"}), down(105), up(120)}, 125,
         LinkState::Stale, 105},
        {"up again and heard", {said(100, StateMessage{"online"}), down(105), up(120), said(121, values(121, 1))}, 125,
         LinkState::Online, 121},
        {"a retained notification told again changes nothing",
         {said(100, StateMessage{"online"}), up(101), up(110), said(111, values(111, 1))}, 112, LinkState::Online, 100},
        {"heard while down stays stale", {said(100, StateMessage{"online"}), down(105), said(106, values(106, 1))},
         110, LinkState::Stale, 105},
        {"down before the station was ever heard", {down(90), said(100, StateMessage{"online"})}, 110,
         LinkState::Stale, 90},
    };
    for (const Case& c : cases) {
        // "other" gets the same messages in both objects, but only this one is told about the
        // bridge.
        FleetState fleet{std::chrono::seconds(kStale)};
        FleetState alone{std::chrono::seconds(kStale)}; // the same messages, no site
        for (const SiteStep& s : c.steps) {
            if (s.message) {
                fleet.apply("k1", *s.message, s.utc);
                fleet.apply("other", *s.message, s.utc);
                alone.apply("other", *s.message, s.utc);
            } else {
                // k9 is behind the bridge but never sends anything.
                fleet.siteLink({"k1", "k9"}, s.up, s.utc);
            }
        }
        const auto v = fleet.station("k1", c.askedAt);
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(v->state, c.state) << c.what;
        EXPECT_EQ(v->since, c.since) << c.what;
        // A station of no site is not touched by the bridge.
        const auto o = fleet.station("other", c.askedAt);
        // Any difference between the two would mean that the bridge of k1 leaked into a station it
        // does not serve.
        const auto a = alone.station("other", c.askedAt);
        EXPECT_EQ(o->state, a->state) << c.what;
        EXPECT_EQ(o->since, a->since) << c.what;
        // News of a bridge must not by itself create a station in the fleet.
        EXPECT_FALSE(fleet.station("k9", c.askedAt)) << c.what;
    }
}

} // namespace
