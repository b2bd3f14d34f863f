// The publisher's files against a real broker: a damaged or missing
// "mqtt.state" still gets every recorded slot to a subscriber, links planted
// at the files the station writes are refused, and a TLS failure is said once.
#include "publish/publisher_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using namespace std::chrono_literals;
using testing_peers::Message;
using testing_peers::MosquittoBroker;
using testing_peers::MqttSubscriber;
namespace fs = std::filesystem;
using namespace publish_testing;

namespace {

// Counts instead of stopping at the first match, since the tests demand that a notice comes
// exactly once or not at all. A match adds 1, as true converts to 1.
std::size_t noticesWith(const TestStation& station, const std::string& part)
{
    std::size_t n = 0;
    for (const auto& notice : station.notices.notices())
        n += notice.text.find(part) != std::string::npos;
    return n;
}

std::string isoDate(const platform::LocalDateTime& t, int addDays = 0)
{
    // Goes through the day number, so that addDays may cross the end of a month or a year: 1 March
    // 2026 with -1 gives 28 February.
    const platform::LocalDateTime d =
        platform::civilFromMilliseconds((platform::daysFromCivil(t.year, t.month, t.day) + addDays) * 86'400'000);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// The slots of today's day file in dir that hold a value.
std::set<std::int64_t> recordedSlots(const fs::path& dir, const platform::LocalDateTime& today)
{
    const formats::DayFileData file =
        formats::readDayFile((dir / formats::dayFileName(today.day, today.month)).string(), 1 << 30);
    std::set<std::int64_t> slots;
    // An unreadable file gives an empty set and no failure here; the caller's check of the set's
    // size is what reports it.
    if (!file.ok())
        return slots;
    // The period is 1 s, as TestStation sets it, and the three columns are the channels of
    // writeChannelBase. One column with a value is enough for the slot to count.
    for (std::int64_t s = 0; s < formats::slotsPerFile(1); ++s)
        for (int c = 0; c < 3; ++c)
            if (file.value(s, c) != formats::kNoValueMarker)
                slots.insert(s);
    return slots;
}

} // namespace

TEST(MqttPublisherFiles, DamagedOrMissingStateStillSendsEveryRecordedSlot)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    // A run that reached no broker: its slots are only in the day file.
    testing_support::ScratchDir recorded;
    {
        // This broker is never started, so the station has a port to try but finds nobody there.
        MosquittoBroker nobody;
        TestStation offline(recorded.path(), nobody.port());
        offline.start();
        // Leaving the block after this closes the station, so its files are no longer being
        // written when they are read and copied below.
        ASSERT_TRUE(eventually([&] { return offline.archiveComponent->status().slotsWritten.load() >= 5; }, 30s));
    }
    std::this_thread::sleep_for(1100ms); // the next run starts in a slot of its own
    const platform::LocalDateTime now = platform::SystemClock().now();
    const std::string today = isoDate(now);
    const std::set<std::int64_t> held = recordedSlots(recorded.path(), now);
    // recordedSlots leaves out a slot in which all three columns hold the marker, so fewer may be
    // held than the five that were written.
    ASSERT_GE(held.size(), 3u);

    struct Case {
        const char* id;
        std::optional<std::string> state; // nothing: no file at all
        bool damaged;
    };
    // "cut" lacks the journal line, and 86401 is one past 86400, the last slot of a day at 1 s.
    // "midline" is well formed and must not count as damaged, though its journal offset 3 points
    // into the middle of a line. The id is also the station's name, which keeps the topics of the
    // cases apart.
    const Case cases[] = {
        {"deleted", std::nullopt, false},
        {"cut", "values " + today + " 1", true},
        {"pastday", "values " + today + " 86401\njournal 0\n", true},
        {"future", "values " + isoDate(now, 1) + " 5\njournal 0\n", true},
        {"before1970", "values 1969-12-31 5\njournal 0\n", true},
        {"midline", "values " + isoDate(now, -1) + " 86400\njournal 3\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        testing_support::ScratchDir dir;
        for (const auto& entry : fs::directory_iterator(recorded.path()))
            fs::copy(entry.path(), dir.path() / entry.path().filename());
        // The copy brings along any state the offline run left, which would stand in for the one
        // under test. Removing a file that is not there is no error.
        fs::remove(dir.path() / "mqtt.state");
        if (c.state)
            std::ofstream(dir.path() / "mqtt.state", std::ios::binary) << *c.state;
        const std::string topic = std::string("station/") + c.id + "/values";
        MqttSubscriber sub(broker.port(), std::string("station/") + c.id + "/#");
        // The subscriber has to be ready before the station starts, or the first slots could go by
        // unheard.
        ASSERT_TRUE(sub.ready());
        TestStation station(dir.path(), broker.port(), c.id);
        station.start();

        auto heard = [&] {
            std::set<std::int64_t> slots;
            // A set, because QoS 1 may deliver a message twice and the order of arrival does not
            // matter here.
            for (const json& v : payloads(sub.messages(topic)))
                slots.insert(v["slot"].get<std::int64_t>());
            return slots;
        };
        ASSERT_TRUE(eventually(
            [&] {
                const auto got = heard();
                // The running station records new slots meanwhile, so what is heard may exceed
                // what was held; equality would be too strict. std::includes needs sorted ranges,
                // which the sets give.
                return std::includes(got.begin(), got.end(), held.begin(), held.end());
            },
            30s))
            << station.statusText();
        EXPECT_EQ(noticesWith(station, "повреждён"), c.damaged ? 1u : 0u);
        if (c.damaged) {
            // The damaged state must be set aside byte for byte, not overwritten.
            EXPECT_EQ(fileBytes(dir.path() / "mqtt.state.bad"), *c.state);
            EXPECT_NE(station.statusText().find("mqtt.state.bad"), std::string::npos) << station.statusText();
        }
        // Every alarm sent is a whole line of the journal, never the tail of one.
        const auto lines = journalLines(dir.path());
        for (const json& a : payloads(sub.messages(std::string("station/") + c.id + "/alarms")))
            EXPECT_NE(std::find(lines.begin(), lines.end(), a["text"].get<std::string>()), lines.end()) << a["text"];
        station.station->stop();
        // The state file is read just below, so the threads must be done with it first.
        ASSERT_TRUE(station.station->waitForThreads(10s));
        // Saved again as a state that reads back.
        const std::string saved = fileBytes(dir.path() / "mqtt.state");
        // rfind with position 0 can match at the very start alone, so this is a test for a prefix.
        EXPECT_EQ(saved.rfind("values " + today + " ", 0), 0u) << saved;
    }
}

TEST(MqttPublisherFiles, LinksPlantedAtTheStationsFilesAreRefusedAndTheirTargetsKept)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber sub(broker.port(), "station/st1/#");
    ASSERT_TRUE(sub.ready());
    testing_support::ScratchDir dir;
    testing_support::ScratchDir elsewhere;
    const fs::path journalTarget = elsewhere.path() / "journal-target";
    const fs::path stateTarget = elsewhere.path() / "state-target";
    std::ofstream(journalTarget) << "not the journal\n";
    std::ofstream(stateTarget) << "not the state\n";
    // Two ways in: the journal is opened under its own name, while the state is written under
    // "mqtt.state.new". The texts in the targets would show a write through either link.
    fs::create_symlink(journalTarget, dir.path() / "alarm.LOG");
    fs::create_symlink(stateTarget, dir.path() / "mqtt.state.new");
    {
        TestStation station(dir.path(), broker.port());
        station.start();
        // The refusals must not stop the publishing: values still have to arrive without a journal
        // or a saved state.
        ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return countTopic(m, "station/st1/values") >= 2; }, 30s))
            << station.statusText();
        station.station->stop();
        ASSERT_TRUE(station.station->waitForThreads(10s));
        // The station's assembly says the journal's error once; here it is the logbook's.
        EXPECT_NE(station.logbook.errorText().find("alarm.LOG\" не открыт: на месте файла символьная ссылка"),
            std::string::npos)
            << station.logbook.errorText();
        EXPECT_EQ(noticesWith(station, "mqtt.state.new\" не записан: на месте файла символьная ссылка"), 1u);
    }
    // Checked after the station is gone, so that a write made while it closes would be seen too.
    EXPECT_EQ(fileBytes(journalTarget), "not the journal\n");
    EXPECT_EQ(fileBytes(stateTarget), "not the state\n");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "alarm.LOG"));
    // A refused "mqtt.state.new" must leave no state behind under the final name either.
    EXPECT_FALSE(fs::exists(dir.path() / "mqtt.state"));
}

TEST(MqttPublisherFiles, ATlsFailureIsSaidOnce)
{
    MosquittoBroker tlsBroker({.tls = true});
    ASSERT_TRUE(tlsBroker.start());
    MosquittoBroker plainBroker;
    ASSERT_TRUE(plainBroker.start());
    testing_support::ScratchDir otherAuthority;
    // A second authority that did not sign the broker's certificate, so the check of that
    // certificate has to fail.
    const testing_peers::Certificates other = testing_peers::makeCertificates(otherAuthority.path());

    struct Case {
        const char* id;
        int port;
        fs::path caFile;
    };
    const Case cases[] = {
        {"wrongca", tlsBroker.port(), other.caFile},
        {"plainport", plainBroker.port(), tlsBroker.certificates().caFile},
    };
    // Declared before the stations and so destroyed after them: each directory outlives the
    // station that works in it.
    std::vector<testing_support::ScratchDir> dirs(std::size(cases));
    std::vector<std::unique_ptr<TestStation>> stations;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Held by pointer because a TestStation cannot move: its listeners capture this, and its
        // clock may refer to its own member.
        stations.push_back(std::make_unique<TestStation>(dirs[i].path(), cases[i].port, cases[i].id));
        // Written between construction and start(), as the settings are read at the start of
        // acquisition.
        stations.back()->settings.writeInt("MqttTls", 1);
        stations.back()->settings.writeString("MqttCaFile", cases[i].caFile.string());
        stations.back()->start();
    }
    // Tried again after 1, 2 and 4 s: four attempts, one notice.
    std::this_thread::sleep_for(8s);
    // The attempts fall at about 0, 1, 3 and 7 s, all inside the 8 s wait.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        // One notice with "MQTT" and one with "TLS": a second, differently worded notice about the
        // connection would raise the first count.
        EXPECT_EQ(noticesWith(*stations[i], "MQTT"), 1u) << stations[i]->statusText();
        EXPECT_EQ(noticesWith(*stations[i], "TLS"), 1u) << stations[i]->statusText();
        EXPECT_FALSE(stations[i]->publisher.status().connected);
        EXPECT_EQ(stations[i]->publisher.status().connects, 0u);
    }
}
