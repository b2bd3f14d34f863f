// The station as the publisher's tests run it against a real broker, and
// the checks of what a subscriber got against the files.
#pragma once

#include "archive/archive_component.h"
#include "core/recording_notices.h"
#include "core/station.h"
#include "formats/cp1251.h"
#include "formats/day_file_io.h"
#include "journal/alarm_component.h"
#include "journal/logbook.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "publish/mqtt_publisher.h"
#include "testing/mosquitto_broker.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

namespace publish_testing {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_peers::Message;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. Binary mode and the stream
// buffer iterator keep line ends and blanks as they are.
inline std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Three archived channels; the first one's upper alarm limit lies below every
// value the generator makes, so every run journals an alarm.
inline void writeChannelBase(const fs::path& dir)
{
    // Binary, so that the CR LF ends are written as given. P1 has the alarm range -2 to -1, while
    // the other two have -1000 to 2000 and stay quiet.
    std::ofstream f(dir / "chanel.bas", std::ios::binary);
    f << "P1\\Канал P1/кПа(0.000,1000.000)100.000;900.000[-2.000|-1.000]R>0<1#1$4096:1~a~~0~0~\r\n"
      << "P2\\Канал P2/кПа(0.000,1000.000)100.000;900.000[-1000.000|2000.000]R>0<1#1$4097:2~a~~0~0~\r\n"
      << "SP\\Уставка/кПа(0.000,1000.000)100.000;900.000[-1000.000|2000.000]W>0<1#1$4098:0~a~~0~0~\r\n";
}

// The station as the headless program wires it, with the publisher, in dir.
struct TestStation {
    // clock: the station's clock when not the machine's.
    TestStation(const fs::path& dir, int port, const std::string& station = "st1", std::size_t slotQueue = 600,
        platform::Clock* otherClock = nullptr)
        : clock(otherClock ? *otherClock : systemClock)
        , logbook([&] {
            // Built in a lambda because the logbook takes its configuration in the constructor,
            // before the body below can run. The publisher's options follow the same pattern.
            journal::LogbookConfig c;
            c.filePath = dir.string();
            return c;
        }())
        , alarms(logbook)
        , publisher([&] {
            publish::PublisherOptions o;
            o.dir = dir;
            o.slotQueue = slotQueue;
            return o;
        }())
    {
        // A period of 1 s makes slot numbers equal to seconds of the day and lets a test see
        // several slots within its wait.
        settings.writeInt("T_period", 1);
        settings.writeString("MqttHost", "127.0.0.1");
        settings.writeInt("MqttPort", port);
        settings.writeString("MqttStation", station);
        archive::ArchiveOptions options;
        options.dir = dir;
        // The logbook is started through this hook of the archive component, which is why start()
        // below does not mention it.
        options.beforeWriting = [this] { logbook.Start(); };
        options.afterReady = {&alarms};
        // The publisher has two feeds, logged lines here and written slots next. The slot listener
        // must be in options before they are moved into the component.
        logbook.addLineListener([this](const journal::JournalLine& line) { publisher.lineLogged(line); });
        options.slotListeners.push_back([this](const archive::WrittenSlot& slot) { publisher.slotWritten(slot); });
        archiveComponent.emplace(std::move(options));
        // this-> is needed, as the parameter station hides the member of that name; the same goes
        // for dir below.
        this->station.emplace(settings, clock, notices);
        // The counter belongs to the station, so this can come only after the station is built.
        publisher.watchPolling(this->station->modbusCounters().pollingPasses);
        // A polling pass and a change in the alarms both end in the same call, stateChanged().
        this->station->setPassListener([this] { publisher.stateChanged(); });
        this->station->alarms().setChangeListener([this] { publisher.stateChanged(); });
        this->station->addComponent(publisher);
        this->station->addComponent(*archiveComponent);
        writeChannelBase(dir);
        this->dir = dir;
    }
    // Closed here, while the publisher, the archive component and the logbook that it works with
    // still exist.
    ~TestStation() { station->close(); }

    void start()
    {
        station->startUp(dir);
        station->start();
    }

    // Joins both sets of status lines, so that a failed wait can print what the components report.
    std::string statusText() const
    {
        std::string all;
        for (const auto& l : station->status().componentLines)
            all += l + "\n";
        for (const auto& l : station->status().componentStatusBar)
            all += l + "\n";
        return all;
    }

    fs::path dir;
    platform::MemorySettings settings;
    platform::SystemClock systemClock;
    // Refers to systemClock, declared just above and so built first, or to the caller's clock,
    // which then has to outlive this object.
    platform::Clock& clock;
    core::testing::RecordingNotices notices;
    journal::CLogbook logbook;
    journal::AlarmComponent alarms;
    publish::MqttPublisher publisher;
    std::optional<archive::ArchiveComponent> archiveComponent;
    // Declared last and so destroyed first, ahead of the settings, clock, notices and components
    // given to it. An optional, since it is built in the constructor's body.
    std::optional<core::Station> station;
};

inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // A last look after the limit: the condition may have come true during the final sleep, and a
    // limit of zero still gets one check.
    return cond();
}

// parse throws on text that is not JSON. The plain "stopped" of the state topic is such text, so
// the caller passes messages of JSON topics.
inline std::vector<json> payloads(const std::vector<Message>& messages)
{
    std::vector<json> out;
    for (const Message& m : messages)
        out.push_back(json::parse(m.payload));
    return out;
}

// Compares whole topics; a wildcard filter such as "station/st1/#" would match nothing.
inline std::size_t countTopic(const std::vector<Message>& all, const std::string& topic)
{
    std::size_t n = 0;
    for (const Message& m : all)
        n += m.topic == topic;
    return n;
}

// Every values message against today's day file: same slot, same floats.
inline void expectValuesAsInDayFile(const fs::path& dir, const std::vector<json>& values)
{
    ASSERT_FALSE(values.empty());
    // The first message picks the day file for all of them: "2026-03-05T10:00:30" gives month 3
    // and day 5. Messages from two days would be checked against the wrong file.
    const std::string time = values.front()["time"];
    const int month = std::stoi(time.substr(5, 2));
    const int day = std::stoi(time.substr(8, 2));
    const formats::DayFileData file = formats::readDayFile((dir / formats::dayFileName(day, month)).string(), 1 << 30);
    ASSERT_TRUE(file.ok());
    for (const json& v : values) {
        const std::int64_t slot = v["slot"];
        ASSERT_EQ(v["values"].size(), 3u);
        for (int c = 0; c < 3; ++c) {
            const json& value = v["values"][c]["value"];
            const float stored = file.value(slot, c);
            // The marker is a real float in the file but null in the payload, so it is handled
            // before the comparison. The others must be equal to the bit of a float, with no
            // tolerance.
            if (stored == formats::kNoValueMarker)
                EXPECT_TRUE(value.is_null()) << "slot " << slot;
            else
                EXPECT_EQ(value.get<float>(), stored) << "slot " << slot << " column " << c;
        }
    }
}

// The journal file's lines, as UTF-8.
inline std::vector<std::string> journalLines(const fs::path& dir)
{
    const std::string bytes = fileBytes(dir / "alarm.LOG");
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // A line counts once its CR LF is there: "one\r\ntwo" gives just "one". The conversion comes
    // after the split, since the file is in code page 1251.
    for (std::size_t nl; (nl = bytes.find("\r\n", begin)) != std::string::npos; begin = nl + 2)
        lines.push_back(formats::cp1251ToUtf8(bytes.substr(begin, nl - begin)));
    return lines;
}

// True once "stopped" came n times.
inline auto stoppedArrived(std::size_t n = 1)
{
    // n is captured by value, as the predicate outlives this call. The topic is fixed, so it suits
    // stations with the default id "st1".
    return [n](const std::vector<Message>& m) {
        return static_cast<std::size_t>(std::count_if(m.begin(), m.end(), [](const Message& x) {
            return x.topic == "station/st1/state" && x.payload == "stopped";
        })) >= n;
    };
}

// One message per line of the journal, once each and in its order, the line as its text.
inline void expectJournalAsFile(const fs::path& dir, const std::vector<json>& alarms)
{
    const auto lines = journalLines(dir);
    // An ASSERT, because the loop indexes both lists by the same i. A repeated message fails here
    // as well, even when its text is right.
    ASSERT_EQ(alarms.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(alarms[i]["text"], lines[i]);
}

} // namespace publish_testing
