// The publisher's UTC times, retained alarm state, live topic and link events
// against a real mosquitto broker.
#include "journal/alarm_thread.h"
#include "platform/fake_clock.h"
#include "publish/publisher_fixture.h"
#include "testing/zone_guard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <set>

using namespace std::chrono_literals;
using nlohmann::json;
using testing_peers::Message;
using testing_peers::MosquittoBroker;
using testing_peers::MqttSubscriber;
namespace fs = std::filesystem;
using namespace publish_testing;

namespace {

// 2026-10-25 01:00:00 UTC: in Berlin 03:00 CEST becomes 02:00 CET.
constexpr std::int64_t kSummerTimeEnds = 1792890000;
// 2026-10-25 00:00:00 UTC: the day's local midnight read as if it were UTC.
constexpr std::int64_t kDayAsUtc = 1792886400;

using testing_support::ZoneGuard;

// The codes of a channel base, read as its own format has them: each line
// begins with the code, up to the backslash.
std::vector<std::string> channelCodes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> codes;
    // A line with no backslash, or with one as its first character, gives no code.
    for (std::string line; std::getline(in, line);)
        if (const auto end = line.find('\\'); end != std::string::npos && end > 0)
            codes.push_back(line.substr(0, end));
    return codes;
}

// The order of the array is kept, so comparing two results checks the order of the channels as
// well as their codes.
std::vector<std::string> codesOf(const json& values)
{
    std::vector<std::string> codes;
    for (const json& v : values)
        codes.push_back(v["code"]);
    return codes;
}

} // namespace

// The run starts eight seconds before the change and goes on until a slot at least six seconds
// past it has arrived. Values, live samples, journal lines and channel lists are then checked from
// what one subscriber collected.
TEST(MqttPublisherTopics, UtcKeepsRisingWhileTheLocalHourRepeatsAtTheEndOfSummerTime)
{
    // Declared first, so the zone is given up last, after the station and its clock are gone.
    ZoneGuard zone("Europe/Berlin");
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber sub(broker.port(), "station/st1/#");
    ASSERT_TRUE(sub.ready());
    testing_support::ScratchDir dir;
    // Milliseconds, unlike the constants, which are in seconds. The clock stands before the
    // station because the station holds its address and must not outlive it.
    platform::ShiftedClock clock((kSummerTimeEnds - 8) * 1000); // 02:59:52 CEST
    TestStation station(dir.path(), broker.port(), "st1", 600, &clock);
    station.start();
    ASSERT_TRUE(sub.waitFor(
        [](const std::vector<Message>& m) {
            return std::any_of(m.begin(), m.end(), [](const Message& x) {
                return x.topic == "station/st1/values" && json::parse(x.payload)["utc"].get<std::int64_t>() >= kSummerTimeEnds + 6;
            });
        },
        40s))
        << station.statusText();
    station.station->stop();
    ASSERT_TRUE(station.station->waitForThreads(10s));
    ASSERT_TRUE(sub.waitFor(stoppedArrived(), 10s));

    // Each slot's utc is its local time less the offset in force: summer
    // time until the local time goes back, standard time after.
    const auto values = payloads(sub.messages("station/st1/values"));
    expectValuesAsInDayFile(dir.path(), values);
    // Stays true once set. The times are text of one fixed layout, so comparing them as strings
    // orders them in time: "02:00:00" after "02:59:59" is smaller and marks the change.
    bool wentBack = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string time = values[i]["time"];
        const std::int64_t utc = values[i]["utc"];
        SCOPED_TRACE(time);
        if (i > 0) {
            EXPECT_GT(utc, values[i - 1]["utc"].get<std::int64_t>());
            wentBack = wentBack || time < values[i - 1]["time"].get<std::string>();
        }
        EXPECT_EQ(time.substr(0, 11), "2026-10-25T");
        const std::int64_t slot = values[i]["slot"];
        // kDayAsUtc + slot is the local time read as UTC, and the offset is then taken off. Slot
        // 10799 (02:59:59) in summer time gives 1792886400 + 10799 - 7200 = 1792889999; the next
        // second is local 02:00:00, slot 7200, and gives 1792886400 + 7200 - 3600 = 1792890000,
        // exactly one more.
        EXPECT_EQ(utc, kDayAsUtc + slot - (wentBack ? 3600 : 7200));
    }
    // Without this the loop could pass on a run that never crossed the change.
    EXPECT_TRUE(wentBack);
    EXPECT_EQ(values.back()["time"].get<std::string>().substr(11, 3), "02:");

    // The live samples alike (several a second: whole seconds may repeat);
    // the stamped journal lines of the run within it.
    const auto live = payloads(sub.messages("station/st1/live"));
    ASSERT_GE(live.size(), 3u);
    bool liveWentBack = false;
    for (std::size_t i = 1; i < live.size(); ++i) {
        EXPECT_GE(live[i]["utc"].get<std::int64_t>(), live[i - 1]["utc"].get<std::int64_t>());
        liveWentBack = liveWentBack || live[i]["time"] < live[i - 1]["time"];
    }
    EXPECT_TRUE(liveWentBack);
    const auto alarms = payloads(sub.messages("station/st1/alarms"));
    ASSERT_FALSE(alarms.empty());
    for (const json& a : alarms) {
        // A journal line without a time has nothing to compare with the run.
        if (a["time"].is_null())
            continue;
        // The bounds are the clock's starting moment and the last slot received. An offset wrong
        // by an hour would fall outside them, since the run lasts well under a minute.
        EXPECT_GE(a["utc"].get<std::int64_t>(), kSummerTimeEnds - 8) << a.dump();
        EXPECT_LE(a["utc"].get<std::int64_t>(), values.back()["utc"].get<std::int64_t>()) << a.dump();
    }

    // The channel list says the offset on connect and again when it changed.
    const auto meta = payloads(sub.messages("station/st1/meta"));
    // Exactly two: a list repeated without a change of offset would fail here.
    ASSERT_EQ(meta.size(), 2u);
    EXPECT_EQ(meta.front()["utcOffset"], "+02:00");
    EXPECT_EQ(meta.back()["utcOffset"], "+01:00");
    EXPECT_EQ(meta.back()["zone"], "Europe/Berlin");
}

TEST(MqttPublisherTopics, AlarmStateIsRetainedAcknowledgedAndClearedAtStop)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber sub(broker.port(), "station/st1/alarms");
    ASSERT_TRUE(sub.ready());
    testing_support::ScratchDir dir;
    TestStation station(dir.path(), broker.port());
    // Taken before start() and cut to whole seconds, so the alarm cannot rightly have begun
    // earlier.
    const std::int64_t started = std::time(nullptr);
    station.start();
    // P1's upper limit lies below every value: its alarm comes at once.
    ASSERT_TRUE(sub.waitFor(
        [](const std::vector<Message>& m) {
            return std::any_of(m.begin(), m.end(), [](const Message& x) { return json::parse(x.payload)["code"] == "P1"; });
        },
        30s))
        << station.statusText();

    // A page that connects after the alarm began learns of it.
    MqttSubscriber page(broker.port(), "station/st1/alarm_state");
    ASSERT_TRUE(page.waitFor([](const std::vector<Message>& m) { return !m.empty(); }, 10s));
    const Message first = page.messages().front();
    // The broker sets this flag on the stored copy it hands to a new subscription, so it shows
    // that the page did not have to wait for a fresh message.
    EXPECT_TRUE(first.retained);
    const json state = json::parse(first.payload);
    EXPECT_EQ(state["active"], 1);
    EXPECT_EQ(state["unacknowledged"], 1);
    ASSERT_EQ(state["alarms"].size(), 1u);
    const json& p1 = state["alarms"][0];
    EXPECT_EQ(p1["code"], "P1");
    EXPECT_EQ(p1["kind"], "high");
    EXPECT_EQ(p1["limit"], -1.0);
    EXPECT_EQ(p1["acknowledged"], false);
    EXPECT_GE(p1["sinceUtc"].get<std::int64_t>(), started);
    EXPECT_LE(p1["sinceUtc"].get<std::int64_t>(), state["utc"].get<std::int64_t>());
    // Date and time to the second without an offset, as in "2026-10-25T02:59:52", are 19
    // characters.
    EXPECT_EQ(p1["since"].get<std::string>().size(), 19u);

    EXPECT_EQ(station.station->alarms().acknowledge(), 1);
    const auto acknowledged = [](const std::vector<Message>& m) {
        return !m.empty() && json::parse(m.back().payload)["unacknowledged"] == 0;
    };
    ASSERT_TRUE(page.waitFor(acknowledged, 10s));
    const json after = json::parse(page.messages().back().payload);
    // Acknowledging does not end the alarm: P1 still lies above its limit, so it stays active and
    // listed, and only the unacknowledged count falls to zero.
    EXPECT_EQ(after["active"], 1);
    ASSERT_EQ(after["alarms"].size(), 1u);
    EXPECT_EQ(after["alarms"][0]["acknowledged"], true);

    station.station->stop();
    ASSERT_TRUE(station.station->waitForThreads(10s));
    const auto cleared = [](const std::vector<Message>& m) {
        if (m.empty())
            return false;
        const json s = json::parse(m.back().payload);
        // is_array() is needed beside empty(), because a JSON null also counts as empty; the list
        // has to be present as [].
        return s["active"] == 0 && s["unacknowledged"] == 0 && s["alarms"].is_array() && s["alarms"].empty();
    };
    ASSERT_TRUE(page.waitFor(cleared, 10s));
    // Still so for a page that connects after the stop.
    MqttSubscriber later(broker.port(), "station/st1/alarm_state");
    ASSERT_TRUE(later.waitFor(cleared, 10s));
    EXPECT_TRUE(later.messages().back().retained);
}

// Each case gets a broker and a directory of its own, so no retained message or file of the first
// run reaches the second.
TEST(MqttPublisherTopics, LiveCarriesEveryDemoChannelUnlessSwitchedOff)
{
    const std::vector<std::string> demoCodes = channelCodes(fs::path(DEMO_DIR) / "chanel.bas");
    ASSERT_EQ(demoCodes.size(), 16u);
    struct Case {
        const char* name;
        // With no value the setting is not written at all, which tests the default; 0 is written
        // as MqttLive.
        std::optional<int> setting;
        bool live;
    };
    for (const Case& c : {Case{"default", std::nullopt, true}, Case{"off", 0, false}}) {
        SCOPED_TRACE(c.name);
        MosquittoBroker broker;
        ASSERT_TRUE(broker.start());
        MqttSubscriber sub(broker.port(), "station/st1/#");
        ASSERT_TRUE(sub.ready());
        testing_support::ScratchDir dir;
        TestStation station(dir.path(), broker.port());
        // Done after the station object is made and before start(), so that the demo's channels
        // replace any chanel.bas already there and are the ones the run uses.
        fs::copy_file(fs::path(DEMO_DIR) / "chanel.bas", dir.path() / "chanel.bas", fs::copy_options::overwrite_existing);
        if (c.setting)
            station.settings.writeInt("MqttLive", *c.setting);
        station.start();
        // Three polling passes of 16 channels take about five seconds.
        ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return countTopic(m, "station/st1/values") >= 6; }, 30s))
            << station.statusText();
        station.station->stop();
        ASSERT_TRUE(station.station->waitForThreads(10s));
        ASSERT_TRUE(sub.waitFor(stoppedArrived(), 10s));

        // values stays what the day file holds: the archived channels only.
        const auto values = payloads(sub.messages("station/st1/values"));
        const std::vector<std::string> archived = codesOf(values.front()["values"]);
        // The 16 demo channels less the three named below.
        EXPECT_EQ(archived.size(), 13u);
        for (const char* notArchived : {"P103", "T204", "Q501"})
            EXPECT_EQ(std::count(archived.begin(), archived.end(), notArchived), 0) << notArchived;

        const auto live = sub.messages("station/st1/live");
        if (!c.live) {
            // The run has already been followed up to "stopped", so a live message still on its
            // way is not missed here.
            EXPECT_TRUE(live.empty());
            continue;
        }
        ASSERT_GE(live.size(), 2u);
        for (const Message& m : live) {
            EXPECT_FALSE(m.retained);
            const json l = json::parse(m.payload);
            // Every sample has to hold the whole channel base in file order, including the three
            // channels that are not archived.
            EXPECT_EQ(codesOf(l["values"]), demoCodes);
            for (std::size_t i = 0; i < l["values"].size(); ++i) {
                EXPECT_EQ(l["values"][i]["index"], i);
                // A channel without a reading keeps its place with a null, so the index still
                // matches the position.
                EXPECT_TRUE(l["values"][i]["value"].is_number() || l["values"][i]["value"].is_null());
            }
            // Live samples may come a little before the first slot is written; five seconds are
            // allowed for that.
            EXPECT_GE(l["utc"].get<std::int64_t>(), values.front()["utc"].get<std::int64_t>() - 5);
        }
        // The measured channels have values: most of a sample is not null.
        const json last = json::parse(live.back().payload);
        // The last sample is taken because early ones may precede the first reading of some
        // channels. Up to three of the 16 may still be null.
        EXPECT_GE(std::count_if(last["values"].begin(), last["values"].end(), [](const json& v) { return v["value"].is_number(); }),
            13);
    }
}

// The two lines are journaled directly, so no controller has to fail. The test then checks what
// the publisher makes of their text: the kind, the separate codes and the device number.
TEST(MqttPublisherTopics, LinkEventsListTheirChannelsAndDevice)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber sub(broker.port(), "station/st1/alarms");
    ASSERT_TRUE(sub.ready());
    testing_support::ScratchDir dir;
    TestStation station(dir.path(), broker.port());
    station.start();
    // A written slot shows that the station is running before the lines go into its journal.
    ASSERT_TRUE(eventually([&] { return station.archiveComponent->status().slotsWritten.load() >= 1; }, 30s));
    // The words the pollers journal when a controller stops and starts answering.
    const auto link = journal::linkJournal(station.logbook, station.clock);
    link("P1,P2", "нет связи с устройством 3");
    link("P1,P2", "связь с устройством 3 восстановлена");
    // Counts both kinds together and wants exactly two, so a line sent twice would not pass once
    // both copies are in.
    const auto both = [](const std::vector<Message>& m) {
        return std::count_if(m.begin(), m.end(), [](const Message& x) {
            const std::string kind = json::parse(x.payload)["kind"];
            return kind == "link_lost" || kind == "link_restored";
        }) == 2;
    };
    ASSERT_TRUE(sub.waitFor(both, 10s)) << station.statusText();
    for (const json& a : payloads(sub.messages())) {
        // The station's other alarms, such as P1's upper limit, come on the same topic and are
        // passed over.
        if (a["kind"] != "link_lost" && a["kind"] != "link_restored")
            continue;
        SCOPED_TRACE(a.dump());
        EXPECT_EQ(a["code"], "P1,P2");
        // "P1,P2" stays whole in code and is split at the comma for codes, while device is the
        // number 3 from the text, not a string.
        EXPECT_EQ(a["codes"], json::array({"P1", "P2"}));
        EXPECT_EQ(a["device"], 3);
        EXPECT_FALSE(a["utc"].is_null());
    }
}
