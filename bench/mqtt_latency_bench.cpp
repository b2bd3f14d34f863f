// How long a slot takes from its write in the day file to a QoS 1 subscriber
// of a real mosquitto on 127.0.0.1: the station's publisher beside a plain
// libmosquitto publisher that publishes right after its own write, in the
// same run, through the same broker. Each station writes one slot a second
// (one pwrite of its values into a file of its own) and hands it over as the
// archive writer does; the plain one publishes the same values at once.
// Stations keep their own clocks: their writes are spread over the second.
// After each slot a polling pass ends: the time from then to the live sample
// at the subscriber is measured beside the plain publisher's own sample.
// Targets for the station: median within 2 ms, p99 within 10 ms (slots and live samples).
//
//   mqtt_latency_bench [SECONDS] [STATIONS]      (defaults 20 and 1)
#include "archive/archive_writer.h"
#include "core/channel_table.h"
#include "core/recording_notices.h"
#include "core/run_threads.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "publish/mqtt_publisher.h"
#include "testing/mosquitto_broker.h"
#include "testing/scratch_dir.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 17;

// What a delay was measured for: the station's or the plain publisher's slot or live sample.
enum Kind { kStationSlot, kPlainSlot, kStationLive, kPlainLive, kKinds };

// When each (topic, slot) was written, and how long it took to arrive.
class Stopwatch {
public:
    void written(const std::string& topic, std::int64_t slot)
    {
        std::lock_guard lock(m_mutex);
        m_written[{topic, slot}] = Clock::now();
    }
    void arrived(const std::string& topic, std::int64_t slot)
    {
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        const auto it = m_written.find({topic, slot});
        if (it == m_written.end())
            return;
        const double ms = std::chrono::duration<double, std::milli>(now - it->second).count();
        const bool plain = topic.rfind("floor/", 0) == 0;
        const bool live = topic.size() > 5 && topic.compare(topic.size() - 5, 5, "/live") == 0;
        m_delays[live ? (plain ? kPlainLive : kStationLive) : (plain ? kPlainSlot : kStationSlot)].push_back(ms);
        m_written.erase(it);
    }
    std::vector<double> results(Kind kind)
    {
        std::lock_guard lock(m_mutex);
        return m_delays[kind];
    }
    std::size_t arrivedCount()
    {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const auto& d : m_delays)
            n += d.size();
        return n;
    }

private:
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::int64_t>, Clock::time_point> m_written;
    std::vector<double> m_delays[kKinds];
};

// A mosquitto client on its own network thread.
mosquitto* connectClient(const std::string& id, int port, void* self)
{
    mosquitto* m = mosquitto_new(id.c_str(), true, self);
    // As the station's client: a second message right behind the first goes at once.
    if (m)
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    if (!m || mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "%s did not connect\n", id.c_str());
        std::exit(1);
    }
    return m;
}

void onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    const std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (!json.is_object())
        return;
    if (json.contains("slot"))
        static_cast<Stopwatch*>(self)->arrived(message->topic, json["slot"].get<std::int64_t>());
    // A live sample carries the slot it followed as the first channel's value.
    else if (json.contains("values") && !json["values"].empty() && json["values"][0]["value"].is_number())
        static_cast<Stopwatch*>(self)->arrived(message->topic, json["values"][0]["value"].get<std::int64_t>());
}

struct Station {
    platform::MemorySettings settings;
    core::ChannelTable table;
    std::unique_ptr<publish::MqttPublisher> publisher;
    std::atomic<std::uint64_t> passes{0}; // the polling passes the live samples follow
    mosquitto* plain = nullptr; // the plain publisher beside it
    int file = -1;              // the station's slot file
    int plainFile = -1;         // the plain publisher's
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void writeSlot(int fd, std::int64_t slot, const std::vector<float>& values)
{
    const auto bytes = static_cast<ssize_t>(values.size() * sizeof(float));
    if (::pwrite(fd, values.data(), static_cast<std::size_t>(bytes), slot * bytes) != bytes)
        std::perror("pwrite");
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int stations = argc > 2 ? std::atoi(argv[2]) : 1;
    mosquitto_lib_init();

    // Messages of both kinds leave a publisher in the same moment: the broker
    // too sends the second at once.
    testing_peers::BrokerOptions brokerOptions;
    brokerOptions.noDelay = true;
    testing_peers::MosquittoBroker broker(brokerOptions);
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    Stopwatch watch;
    mosquitto* sub = connectClient("latency-sub", broker.port(), &watch);
    mosquitto_message_callback_set(sub, &onMessage);
    mosquitto_subscribe(sub, nullptr, "station/+/values", 1);
    mosquitto_subscribe(sub, nullptr, "floor/+/values", 1);
    mosquitto_subscribe(sub, nullptr, "station/+/live", 1);
    mosquitto_subscribe(sub, nullptr, "floor/+/live", 1);

    const testing_support::ScratchDir root("mqtt-latency");
    platform::SystemClock clock;
    core::testing::RecordingNotices notices;
    core::RunThreadGroup threads;
    std::vector<core::ChannelDescription> channels(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        channels[c].code = "K" + std::to_string(c);
        channels[c].scaleHigh = 100;
        channels[c].alarmHigh = 100;
        channels[c].measured = 1;
        channels[c].archived = 1;
        channels[c].kind = 'a';
    }
    std::vector<std::unique_ptr<Station>> all;
    for (int i = 0; i < stations; ++i) {
        auto s = std::make_unique<Station>();
        const auto dir = root.path() / std::to_string(i);
        std::filesystem::create_directories(dir);
        s->settings.writeString("MqttHost", "127.0.0.1");
        s->settings.writeInt("MqttPort", broker.port());
        s->settings.writeString("MqttStation", "bench" + std::to_string(i));
        s->settings.writeInt("MqttQos", 1);
        s->settings.writeInt("MqttLive", 1);
        s->table.load(channels, 1);
        publish::PublisherOptions options;
        options.dir = dir;
        s->publisher = std::make_unique<publish::MqttPublisher>(options);
        s->publisher->watchPolling(s->passes);
        const core::RunEnvironment env{s->table, s->settings, clock, notices, 1};
        s->publisher->start(env, threads);
        s->plain = connectClient("floor" + std::to_string(i), broker.port(), nullptr);
        s->file = ::open((dir / "station.slots").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        s->plainFile = ::open((dir / "floor.slots").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        all.push_back(std::move(s));
    }
    for (const auto& s : all)
        while (!s->publisher->status().connected)
            std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms); // the retained messages of every connect gone by

    const platform::LocalDateTime start = clock.now();
    const archive::CivilDate date{start.year, start.month, start.day};
    const std::int64_t first = start.secondsOfDay() % 80000;
    std::vector<float> values(kChannels);
    const auto began = Clock::now();
    for (int t = 0; t < seconds; ++t) {
        const std::int64_t slot = first + t;
        for (int c = 0; c < kChannels; ++c)
            values[c] = static_cast<float>(t) + static_cast<float>(c) / 100.0f;
        nlohmann::json plainPayload{{"slot", slot}, {"values", values}};
        const std::string text = plainPayload.dump();
        for (std::size_t i = 0; i < all.size(); ++i) {
            std::this_thread::sleep_until(began + std::chrono::seconds(t) + std::chrono::microseconds(1000000 * i / all.size()));
            Station& s = *all[i];
            // Alternate which goes first, so that neither always meets the broker idle.
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == ((t + static_cast<int>(i)) % 2 == 0)) {
                    writeSlot(s.file, slot, values);
                    watch.written("station/bench" + std::to_string(i) + "/values", slot);
                    s.publisher->slotWritten({date, slot, values});
                } else {
                    writeSlot(s.plainFile, slot, values);
                    const std::string topic = "floor/" + std::to_string(i) + "/values";
                    watch.written(topic, slot);
                    mosquitto_publish(s.plain, nullptr, topic.c_str(), static_cast<int>(text.size()), text.data(), 1, false);
                }
            }
            // A polling pass ends: the station's live sample, then the plain one.
            s.table.at(0).value = static_cast<double>(slot);
            watch.written("station/bench" + std::to_string(i) + "/live", slot);
            ++s.passes;
            s.publisher->stateChanged();
            const std::string liveTopic = "floor/" + std::to_string(i) + "/live";
            const std::string liveText = nlohmann::json{{"values", {{{"index", 0}, {"value", slot}}}}}.dump();
            watch.written(liveTopic, slot);
            mosquitto_publish(s.plain, nullptr, liveTopic.c_str(), static_cast<int>(liveText.size()), liveText.data(), 0,
                false);
        }
    }
    const auto expected = static_cast<std::size_t>(seconds) * all.size() * 4;
    for (const auto end = Clock::now() + 30s; watch.arrivedCount() < expected && Clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    threads.requestStop();
    threads.waitFinished(std::chrono::minutes(1));
    for (const auto& s : all) {
        mosquitto_disconnect(s->plain);
        mosquitto_loop_stop(s->plain, false);
        mosquitto_destroy(s->plain);
        ::close(s->file);
        ::close(s->plainFile);
    }
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);

    const std::vector<double> station = watch.results(kStationSlot);
    const std::vector<double> plain = watch.results(kPlainSlot);
    const std::vector<double> stationLive = watch.results(kStationLive);
    const std::vector<double> plainLive = watch.results(kPlainLive);
    const std::size_t each = static_cast<std::size_t>(seconds) * all.size();
    std::printf("stations %d, channels %d, one slot and one live sample a second each, run %d s, QoS 1 (live QoS 0)\n",
        stations, kChannels, seconds);
    std::printf("arrived: slots station %zu, plain %zu; live samples station %zu, plain %zu; of %zu each\n",
        station.size(), plain.size(), stationLive.size(), plainLive.size(), each);
    std::printf("write to subscriber, ms:  station median %.3f p99 %.3f max %.3f;  plain median %.3f p99 %.3f max %.3f\n",
        percentile(station, 0.5), percentile(station, 0.99), percentile(station, 1.0), percentile(plain, 0.5),
        percentile(plain, 0.99), percentile(plain, 1.0));
    std::printf("pass to live sample, ms:  station median %.3f p99 %.3f max %.3f;  plain median %.3f p99 %.3f max %.3f\n",
        percentile(stationLive, 0.5), percentile(stationLive, 0.99), percentile(stationLive, 1.0),
        percentile(plainLive, 0.5), percentile(plainLive, 0.99), percentile(plainLive, 1.0));
    auto within = [](const std::vector<double>& v) { return percentile(v, 0.5) <= 2.0 && percentile(v, 0.99) <= 10.0; };
    const bool met = within(station) && within(stationLive);
    std::printf("target (station median within 2 ms, p99 within 10 ms, slots and live samples): %s\n",
        met ? "met" : "NOT met");
    all.clear();
    mosquitto_lib_cleanup();
    return station.size() == each && stationLive.size() == each && met ? 0 : 1;
}
