// 100 stations' publishers in one process, 17 archived channels each and a
// slot a second, through one mosquitto broker on 127.0.0.1: every slot must
// reach a subscriber, in order, and the publisher threads together should use
// below 5 % of one core.
//
// Each station also has a polling pass a second, and so a live sample of
// every channel a second, unless LIVE is 0.
//
//   mqtt_publishers_bench [SECONDS] [STATIONS] [LIVE]      (defaults 30, 100 and 1)
#include "archive/archive_writer.h"
#include "core/channel_table.h"
#include "core/recording_notices.h"
#include "core/run_threads.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "publish/mqtt_publisher.h"
#include "testing/mosquitto_broker.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <pthread.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kChannels = 17;

// The run's threads, whose CPU clocks can be read while they run.
class MeasuredThreads final : public core::RunThreads {
public:
    std::stop_token stopToken() const override { return m_group.stopToken(); }
    // Wraps the body so that each new thread first records its own CPU clock and then runs the
    // body it was given. The lock is released before the body starts; held any longer, it would
    // block cpuSeconds() and the other threads' registration for as long as the body runs.
    bool spawn(std::string name, core::ThreadPriority priority, Body body) override
    {
        return m_group.spawn(std::move(name), priority, [this, body = std::move(body)](std::stop_token stop) {
            clockid_t id{};
            // A thread whose clock cannot be had still does its work, but its time is missing from
            // the sum.
            if (pthread_getcpuclockid(pthread_self(), &id) == 0) {
                std::lock_guard lock(m_mutex);
                m_clocks.push_back(id);
            }
            body(stop);
        });
    }
    void stopAndWait()
    {
        m_group.requestStop();
        m_group.waitFinished(std::chrono::minutes(1));
    }
    // The CPU time of every thread so far (all of them still running).
    double cpuSeconds()
    {
        std::lock_guard lock(m_mutex);
        double sum = 0;
        for (const clockid_t id : m_clocks) {
            // Zeroed first, so a clock that cannot be read adds nothing to the sum.
            timespec t{};
            clock_gettime(id, &t);
            sum += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        }
        return sum;
    }

private:
    core::RunThreadGroup m_group;
    std::mutex m_mutex;
    // Entries are added as threads start and are not removed when they end.
    std::vector<clockid_t> m_clocks;
};

// The atomic member makes a Station immovable, so main holds each by pointer and its address stays
// put while the vector grows. The publisher is declared last and so is destroyed first, while the
// counter, table and settings it was started with still exist.
struct Station {
    std::filesystem::path dir;
    platform::MemorySettings settings;
    core::ChannelTable table;
    std::atomic<std::uint64_t> passes{0};
    std::unique_ptr<publish::MqttPublisher> publisher;
};

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int stations = argc > 2 ? std::atoi(argv[2]) : 100;
    const int live = argc > 3 ? std::atoi(argv[3]) : 1;

    testing_peers::MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    // Subscribed before any publisher starts, so that the first slots find a listener. The filter
    // ends in /values, which keeps live samples out of the count.
    testing_peers::MqttSubscriber sub(broker.port(), "station/+/values");
    if (!sub.ready()) {
        std::fprintf(stderr, "no subscription\n");
        return 1;
    }

    // An array and not a pointer to a literal, because mkdtemp writes the chosen name into it.
    char tmpl[] = "/tmp/mqtt_bench_XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::filesystem::path root = tmpl;
    platform::SystemClock clock;
    core::testing::RecordingNotices notices;
    MeasuredThreads threads;
    std::vector<std::unique_ptr<Station>> all;
    std::vector<core::ChannelDescription> channels(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        channels[c].code = "K" + std::to_string(c);
        channels[c].scaleHigh = 100;
        channels[c].alarmHigh = 100;
        channels[c].measured = 1;
        channels[c].archived = 1;
        channels[c].kind = 'a';
    }
    for (int i = 0; i < stations; ++i) {
        auto s = std::make_unique<Station>();
        s->dir = root / std::to_string(i);
        std::filesystem::create_directories(s->dir);
        s->settings.writeString("MqttHost", "127.0.0.1");
        s->settings.writeInt("MqttPort", broker.port());
        // The name differs per station, which lets the check at the end tell the stations apart by
        // topic.
        s->settings.writeString("MqttStation", "bench" + std::to_string(i));
        s->settings.writeInt("MqttLive", live);
        s->table.load(channels, 1);
        publish::PublisherOptions options;
        options.dir = s->dir;
        s->publisher = std::make_unique<publish::MqttPublisher>(options);
        s->publisher->watchPolling(s->passes);
        const core::RunEnvironment env{s->table, s->settings, clock, notices, 1};
        s->publisher->start(env, threads);
        all.push_back(std::move(s));
    }
    // The run begins only when every station is connected, so the work of connecting falls into
    // connectCpu and not into the measured seconds.
    for (const auto& s : all)
        while (!s->publisher->status().connected)
            std::this_thread::sleep_for(10ms);

    // The archive writers of all stations: one slot a second each.
    const platform::LocalDateTime start = clock.now();
    const archive::CivilDate date{start.year, start.month, start.day};
    std::vector<float> values(kChannels);
    const double connectCpu = threads.cpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    for (int t = 0; t < seconds; ++t) {
        // Sleeps to a point counted from the start, so the time spent handing over slots does not
        // add up from second to second.
        std::this_thread::sleep_until(began + std::chrono::seconds(t));
        for (int c = 0; c < kChannels; ++c)
            values[c] = static_cast<float>(t) + static_cast<float>(c) / 100.0f;
        for (const auto& s : all) {
            for (int c = 0; c < kChannels; ++c)
                s->table.at(c).value = values[c];
            // The remainder leaves room to count on within the day of the fixed date: a start at
            // second 86390 gives slots 390, 391 and so on, and the highest base, 85999, reaches
            // 86399 after 400 more. Slots stay consecutive, as the order check needs.
            s->publisher->slotWritten({date, start.secondsOfDay() % 86000 + t, values});
            ++s->passes;
        }
    }
    // Lets the last second run out, so that the CPU time covers as many whole seconds as it is
    // divided by.
    std::this_thread::sleep_until(began + std::chrono::seconds(seconds));
    // Read before stopAndWait(), since the clocks belong to threads that must still be running,
    // and before the wait for late messages, whose time would otherwise count.
    const double runCpu = threads.cpuSeconds() - connectCpu;
    const auto expected = static_cast<std::size_t>(seconds) * static_cast<std::size_t>(stations);
    // With the defaults 30 * 100 = 3000 messages; the wait ends as soon as they are in, or after
    // 30 s.
    const bool arrived = sub.waitFor([&](const auto& m) { return m.size() >= expected; }, 30s);
    threads.stopAndWait();

    // Every station's slots once each and in order.
    std::map<std::string, std::vector<std::int64_t>> slots;
    for (const auto& m : sub.messages())
        slots[m.topic].push_back(nlohmann::json::parse(m.payload)["slot"].get<std::int64_t>());
    // Counts neighbours in a topic that do not step by one: 5, 6, 8 gives one, and so does 5, 5,
    // 6. A slot missing at either end of a list leaves no gap here; it shows in the total
    // received.
    std::size_t wrong = 0;
    for (const auto& [topic, list] : slots)
        for (std::size_t i = 1; i < list.size(); ++i)
            wrong += list[i] != list[i - 1] + 1;
    std::uint64_t dropped = 0;
    for (const auto& s : all)
        dropped += s->publisher->status().dropped;

    std::printf("stations %d, channels %d, period 1 s, run %d s, live %s\n", stations, kChannels, seconds,
        live != 0 ? "on" : "off");
    std::printf("values messages: expected %zu, received %zu, stations heard %zu, out of order %zu, dropped %llu\n",
        expected, sub.messages().size(), slots.size(), wrong, static_cast<unsigned long long>(dropped));
    // For example, 1.5 s of CPU in a 30 s run is 5 %. The figure is printed for the reader and
    // does not affect the exit code.
    std::printf("publisher threads: %.3f s CPU in %d s of running = %.2f %% of one core (target below 5 %%); "
                "connecting all of them took %.3f s CPU before\n",
        runCpu, seconds, 100.0 * runCpu / seconds, connectCpu);
    // The publishers go before the directories they were given are removed.
    all.clear();
    std::filesystem::remove_all(root);
    // The number of topics is compared too, because a station that was never heard has no list in
    // which an error could be counted.
    return arrived && wrong == 0 && slots.size() == static_cast<std::size_t>(stations) ? 0 : 1;
}
