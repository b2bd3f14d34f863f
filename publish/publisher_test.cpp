// The publisher in whole runs of the station against a real mosquitto broker:
// what a subscriber gets, checked against the day file and "alarm.LOG".
#include "publish/publisher_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using testing_peers::Message;
using testing_peers::MosquittoBroker;
using testing_peers::MqttSubscriber;
namespace fs = std::filesystem;
using namespace publish_testing;

namespace {

const std::string kPassword = "Pa55-w0rd-not-to-be-seen";

} // namespace

TEST(MqttPublisher, StateMetaValuesAndAlarmsAsTheFilesHoldThem)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber sub(broker.port(), "station/st1/#");
    ASSERT_TRUE(sub.ready());
    testing_support::ScratchDir dir;
    TestStation station(dir.path(), broker.port());
    station.start();

    ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return countTopic(m, "station/st1/values") >= 11; }, 30s))
        << station.statusText();
    station.station->stop();
    ASSERT_TRUE(station.station->waitForThreads(10s));
    // Everything was sent before "stopped", and reaches the subscriber in that order.
    ASSERT_TRUE(sub.waitFor(stoppedArrived(), 10s));

    const auto states = sub.messages("station/st1/state");
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front().payload, "online");
    EXPECT_EQ(states.back().payload, "stopped");

    const auto meta = payloads(sub.messages("station/st1/meta"));
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0]["station"], "st1");
    ASSERT_EQ(meta[0]["channels"].size(), 3u);
    EXPECT_EQ(meta[0]["channels"][2]["code"], "SP");
    EXPECT_EQ(meta[0]["channels"][2]["name"], "Уставка");

    // Each slot once, one after the other, equal to the day file.
    const auto values = payloads(sub.messages("station/st1/values"));
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_EQ(values[i]["slot"].get<int>(), values[i - 1]["slot"].get<int>() + 1);
    expectValuesAsInDayFile(dir.path(), values);

    const auto alarms = payloads(sub.messages("station/st1/alarms"));
    expectJournalAsFile(dir.path(), alarms);
    // P1's upper limit lies below every value: its alarm is among them.
    const auto alarm = std::find_if(alarms.begin(), alarms.end(), [](const json& a) { return a["code"] == "P1"; });
    ASSERT_NE(alarm, alarms.end());
    EXPECT_EQ((*alarm)["kind"], "high");
    EXPECT_EQ((*alarm)["limit"], -1.0);
    EXPECT_FALSE((*alarm)["time"].is_null());

    // A subscriber that comes later gets the retained state and channel list.
    MqttSubscriber late(broker.port(), "station/st1/#");
    ASSERT_TRUE(late.waitFor([](const std::vector<Message>& m) { return m.size() >= 2; }, 10s));
    for (const Message& m : late.messages()) {
        EXPECT_TRUE(m.retained) << m.topic;
        if (m.topic == "station/st1/state") {
            EXPECT_EQ(m.payload, "stopped");
        }
    }
}

TEST(MqttPublisher, BrokerDownForTwentySecondsIsBackfilledOnceInOrder)
{
    testing_peers::BrokerOptions options;
    options.persistent = true; // the subscriber misses nothing while it reconnects
    MosquittoBroker broker(options);
    ASSERT_TRUE(broker.start());
    MqttSubscriber sub(broker.port(), "station/st1/values", {"", "", "", "backfill-watcher"});
    ASSERT_TRUE(sub.ready());
    testing_support::ScratchDir dir;
    // A queue too short for the outage: what it drops comes from the day file.
    TestStation station(dir.path(), broker.port(), "st1", 5);
    station.start();
    ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return m.size() >= 3; }, 30s)) << station.statusText();

    // The broker goes while no message is in flight on either leg: one whose
    // acknowledgement a cut connection takes with it is sent again, as QoS 1
    // has it (the consumer sees its slot twice). The last slot written has
    // reached the subscriber, the broker has acknowledged everything sent, and
    // that still holds a while later, time enough for the subscriber's own
    // acknowledgement to reach the broker.
    const auto quietSlot = [&]() -> std::optional<std::int64_t> {
        const auto m = sub.messages();
        const auto s = station.publisher.status();
        const std::int64_t last = station.archiveComponent->status().lastSlot().slot;
        if (m.empty() || s.sent != s.acknowledged || json::parse(m.back().payload)["slot"].get<std::int64_t>() != last)
            return std::nullopt;
        return last;
    };
    ASSERT_TRUE(eventually([&] {
        const auto before = quietSlot();
        if (!before)
            return false;
        std::this_thread::sleep_for(300ms);
        return quietSlot() == before;
    }, 30s)) << station.statusText();
    broker.stop();
    std::this_thread::sleep_for(20s);
    EXPECT_FALSE(station.publisher.status().connected);
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(eventually([&] { return station.publisher.status().connected; }, 30s)) << station.statusText();
    // Live values go on after the back-fill.
    const std::int64_t atReconnect = station.archiveComponent->status().lastSlot().slot;
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<Message>& m) {
            return !m.empty() && json::parse(m.back().payload)["slot"].get<std::int64_t>() >= atReconnect + 3;
        },
        30s))
        << station.statusText();
    station.station->stop();
    ASSERT_TRUE(station.station->waitForThreads(10s));

    const auto values = payloads(sub.messages());
    ASSERT_GE(values.size(), 25u);
    for (std::size_t i = 1; i < values.size(); ++i)
        ASSERT_EQ(values[i]["slot"].get<int>(), values[i - 1]["slot"].get<int>() + 1) << "message " << i;
    expectValuesAsInDayFile(dir.path(), values);
    EXPECT_GE(station.publisher.status().dropped, 10u);
    EXPECT_GE(station.publisher.status().backfilledSlots, 10u);
}

TEST(MqttPublisher, BrokerDownAtStartIsConnectedWhenItComesUpAndGetsEverySlot)
{
    // The subscriber's session is made first and kept by the broker across
    // its restart, so it gets whatever is sent before it has reconnected.
    testing_peers::BrokerOptions options;
    options.persistent = true;
    MosquittoBroker broker(options);
    ASSERT_TRUE(broker.start());
    MqttSubscriber sub(broker.port(), "station/st1/#", {"", "", "", "start-watcher"});
    ASSERT_TRUE(sub.ready());
    broker.stop();

    testing_support::ScratchDir dir;
    // A queue of two: the slots it drops before the first connect come from the day file.
    TestStation station(dir.path(), broker.port(), "st1", 2);
    station.start();
    ASSERT_TRUE(eventually([&] { return station.statusText().find("недоступен") != std::string::npos; }, 10s))
        << station.statusText();
    ASSERT_TRUE(eventually([&] { return station.archiveComponent->status().slotsWritten.load() >= 5; }, 30s));
    EXPECT_FALSE(station.publisher.status().connected);

    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(eventually([&] { return station.publisher.status().backfilledSlots >= 3; }, 30s)) << station.statusText();
    ASSERT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return countTopic(m, "station/st1/values") >= 8; }, 30s))
        << station.statusText();
    EXPECT_EQ(sub.messages("station/st1/state").front().payload, "online");
    EXPECT_NE(station.statusText().find("подключён"), std::string::npos);

    // From the run's first slot on, each one once and in order.
    const auto values = payloads(sub.messages("station/st1/values"));
    for (std::size_t i = 1; i < values.size(); ++i)
        ASSERT_EQ(values[i]["slot"].get<int>(), values[i - 1]["slot"].get<int>() + 1) << "message " << i;
    expectValuesAsInDayFile(dir.path(), values);
}

TEST(MqttPublisher, TlsWithPasswordAndAWrongPasswordRefusedAndSaid)
{
    MosquittoBroker broker({.tls = true, .user = "station", .password = kPassword});
    ASSERT_TRUE(broker.start());
    const MqttSubscriber::Login login{"station", kPassword, broker.certificates().caFile, ""};
    MqttSubscriber sub(broker.port(), "station/+/#", login);
    ASSERT_TRUE(sub.ready()) << broker.log();

    struct Case {
        std::string id, password;
        bool accepted;
    };
    for (const Case& c : {Case{"good", kPassword, true}, Case{"bad", "wrong-" + kPassword, false}}) {
        SCOPED_TRACE(c.id);
        testing_support::ScratchDir dir;
        const fs::path passwordFile = dir.path() / "mqtt.password";
        std::ofstream(passwordFile) << c.password << "\n";
        TestStation station(dir.path(), broker.port(), c.id);
        station.settings.writeString("MqttUser", "station");
        station.settings.writeString("MqttPasswordFile", passwordFile.string());
        station.settings.writeInt("MqttTls", 1);
        station.settings.writeString("MqttCaFile", broker.certificates().caFile.string());
        station.start();

        std::string said;
        if (c.accepted) {
            ASSERT_TRUE(sub.waitFor([&](const std::vector<Message>& m) { return countTopic(m, "station/good/values") >= 2; }, 30s))
                << station.statusText();
            EXPECT_EQ(sub.messages("station/good/state").front().payload, "online");
        } else {
            ASSERT_TRUE(eventually(
                [&] {
                    for (const auto& n : station.notices.notices())
                        if (n.text.rfind("MQTT", 0) == 0)
                            said = n.text;
                    return !said.empty();
                },
                20s))
                << station.statusText();
            EXPECT_NE(said.find("пароль"), std::string::npos) << said;
            EXPECT_NE(station.statusText().find("пароль"), std::string::npos);
            EXPECT_FALSE(station.publisher.status().connected);
            EXPECT_EQ(countTopic(sub.messages(), "station/bad/state"), 0u);
        }
        const std::string everything = station.statusText() + said + fileBytes(dir.path() / "alarm.LOG");
        EXPECT_EQ(everything.find(kPassword), std::string::npos);
    }
    EXPECT_EQ(broker.log().find(kPassword), std::string::npos);
}

TEST(MqttPublisher, WhatARunWithoutBrokerRecordedIsSentAfterARestart)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber sub(broker.port(), "station/st1/#");
    ASSERT_TRUE(sub.ready());
    testing_support::ScratchDir dir;
    auto valuesHeard = [&] { return countTopic(sub.messages(), "station/st1/values"); };
    {
        TestStation first(dir.path(), broker.port());
        first.start();
        ASSERT_TRUE(eventually([&] { return valuesHeard() >= 3; }, 30s)) << first.statusText();
    }
    // A run that starts within the slot the last one wrote writes it again,
    // before its first poll, as no value: the runs here start in slots of their own.
    std::this_thread::sleep_for(1100ms);
    std::int64_t unsent = 0;
    {
        // The next run cannot reach the broker; the program then ends, and
        // what it queued ends with it.
        MosquittoBroker nobody;
        TestStation second(dir.path(), nobody.port());
        second.start();
        ASSERT_TRUE(eventually([&] { return second.archiveComponent->status().slotsWritten.load() >= 4; }, 30s));
        unsent = static_cast<std::int64_t>(second.archiveComponent->status().slotsWritten.load());
    }
    std::this_thread::sleep_for(1100ms);
    const std::size_t before = valuesHeard();
    TestStation third(dir.path(), broker.port());
    third.start();
    ASSERT_TRUE(eventually([&] { return third.publisher.status().backfilledSlots >= static_cast<std::uint64_t>(unsent) - 1
                                        && valuesHeard() >= before + static_cast<std::size_t>(unsent) + 2; },
        30s))
        << third.statusText();
    third.station->stop();
    ASSERT_TRUE(third.station->waitForThreads(10s));
    ASSERT_TRUE(sub.waitFor(stoppedArrived(2), 10s)); // the first run's and the third's

    // Each slot once and in order; every slot the file holds values for between the first and the last.
    const auto values = payloads(sub.messages("station/st1/values"));
    expectValuesAsInDayFile(dir.path(), values);
    std::set<std::int64_t> heard;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::int64_t slot = values[i]["slot"];
        if (i > 0) {
            EXPECT_GT(slot, values[i - 1]["slot"].get<std::int64_t>()) << "message " << i;
        }
        heard.insert(slot);
    }
    const std::string time = values.front()["time"];
    const formats::DayFileData file = formats::readDayFile(
        (dir.path() / formats::dayFileName(std::stoi(time.substr(8, 2)), std::stoi(time.substr(5, 2)))).string(), 1 << 30);
    for (std::int64_t s = *heard.begin(); s <= *heard.rbegin(); ++s) {
        bool recorded = false;
        for (int c = 0; c < 3; ++c)
            recorded = recorded || file.value(s, c) != formats::kNoValueMarker;
        if (recorded) {
            EXPECT_TRUE(heard.count(s)) << "slot " << s << " of the file never arrived";
        }
    }

    // Every journal line of the three runs.
    expectJournalAsFile(dir.path(), payloads(sub.messages("station/st1/alarms")));
}
