// The back-fill's rate: a day file holding N slots the broker never got (17
// archived channels, a slot a second), one publisher and a mosquitto broker on
// 127.0.0.1; the time from the connect until a subscriber holds all N is the
// rate. The stated pace is at most 200 slots a second.
//
//   mqtt_backfill_bench [SLOTS]      (default 2000)
#include "archive/archive_writer.h"
#include "core/channel_table.h"
#include "core/recording_notices.h"
#include "core/run_threads.h"
#include "formats/day_file.h"
#include "formats/day_file_io.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "publish/mqtt_publisher.h"
#include "testing/mosquitto_broker.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {
constexpr int kChannels = 17;
} // namespace

int main(int argc, char** argv)
{
    const int slots = argc > 1 ? std::atoi(argv[1]) : 2000;
    testing_peers::MosquittoBroker broker;
    if (!broker.start())
        return 1;
    testing_peers::MqttSubscriber sub(broker.port(), "station/+/values");
    if (!sub.ready())
        return 1;
    char tmpl[] = "/tmp/mqtt_backfill_bench_XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::filesystem::path dir = tmpl;

    // Yesterday's file, slots 0 … slots-1 recorded; the state says the broker has slot 0.
    platform::SystemClock clock;
    const platform::LocalDateTime now = clock.now();
    const std::int64_t yesterday = platform::daysFromCivil(now.year, now.month, now.day) - 1;
    const archive::CivilDate date = publish::keyDate(yesterday * formats::kMaxDaySlots);
    formats::SystemTime created;
    created.year = static_cast<std::uint16_t>(date.year);
    created.month = static_cast<std::uint16_t>(date.month);
    created.day = static_cast<std::uint16_t>(date.day);
    const std::string path = (dir / formats::dayFileName(date.day, date.month)).string();
    const std::vector<formats::ArchiveDescriptor> descriptors(kChannels);
    if (!formats::createDayFile(path, created, descriptors, 1).ok())
        return 1;
    formats::DayFileOpen open = formats::openDayFile(path, formats::DayFile::Mode::Write);
    std::vector<float> values(kChannels);
    for (int s = 0; s <= slots; ++s) {
        for (int c = 0; c < kChannels; ++c)
            values[c] = static_cast<float>(s) + static_cast<float>(c) / 100.0f;
        formats::writeSlot(open.file, kChannels, s, values, nullptr);
    }
    open.file = {};
    char state[64];
    std::snprintf(state, sizeof state, "values %04d-%02d-%02d 0\n", date.year, date.month, date.day);
    std::ofstream(dir / "mqtt.state") << state;

    std::vector<core::ChannelDescription> channels(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        channels[c].code = "K" + std::to_string(c);
        channels[c].scaleHigh = 100;
        channels[c].measured = 1;
        channels[c].archived = 1;
        channels[c].kind = 'a';
    }
    core::ChannelTable table;
    table.load(channels, 1);
    platform::MemorySettings settings;
    settings.writeString("MqttHost", "127.0.0.1");
    settings.writeInt("MqttPort", broker.port());
    settings.writeString("MqttStation", "backfill");
    settings.writeInt("MqttLive", 0);
    core::testing::RecordingNotices notices;
    core::RunThreadGroup threads;
    publish::PublisherOptions options;
    options.dir = dir;
    publish::MqttPublisher publisher(options);
    const core::RunEnvironment env{table, settings, clock, notices, 1};
    publisher.start(env, threads);
    // The writer reports the slot after the held ones: the back-fill runs up to it.
    publisher.slotWritten({date, slots + 1, values});
    const auto began = std::chrono::steady_clock::now();
    const auto expected = static_cast<std::size_t>(slots) + 1;
    const bool arrived = sub.waitFor([&](const auto& m) { return m.size() >= expected; }, 120s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    threads.requestStop();
    threads.waitFinished(std::chrono::seconds(10));
    std::printf("back-fill of %d held slots (17 channels) and one live: %zu received in %.2f s = %.1f slots a second "
                "(stated: at most 200)\n",
        slots, sub.messages().size(), seconds, static_cast<double>(sub.messages().size()) / seconds);
    std::filesystem::remove_all(dir);
    return arrived ? 0 : 1;
}
