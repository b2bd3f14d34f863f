// Reloading today's day file into the trend buffers and reading a day for an
// archive page, with T = 1 and 17 archived channels: the bulk reads of the
// archive engine beside a plain loop that reads the file at once and converts
// value after value (the floor; target: the engine within 2 times of it, also
// on one core, printed as "ratio"), and beside one seek and one 4-byte read
// per value. Run it also as  taskset -c 0 archive_io_bench.
#include "archive/archive_start.h"
#include "archive/conversions.h"
#include "archive/day_reader.h"
#include "core/channel_table.h"
#include "platform/fake_clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <random>
#include <unistd.h>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr int kColumns = 17;
constexpr int kPeriod = 1;
constexpr int kSlots = 86400 / kPeriod;

struct Setup {
    std::filesystem::path dir;
    core::ChannelTable table;
    archive::ArchiveStatus status;
    platform::FakeClock clock{{2026, 5, 0, 10, 12, 0, 0, 0}};

    Setup()
    {
        char tmpl[] = "/tmp/archive_io_bench_XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::vector<core::ChannelDescription> channels(kColumns);
        for (int i = 0; i < kColumns; ++i) {
            channels[i].scaleLow = i % 3 == 0 ? 100 : 0;
            channels[i].scaleHigh = i % 3 == 0 ? 0 : 100;
            channels[i].archived = 1;
            channels[i].decimals = static_cast<std::int8_t>(i % 4);
        }
        table.load(channels, kPeriod);
        std::vector<formats::ArchiveDescriptor> descriptors(kColumns);
        for (int i = 0; i < kColumns; ++i) {
            descriptors[i].scaleLow = channels[i].scaleLow;
            descriptors[i].scaleHigh = channels[i].scaleHigh;
            descriptors[i].decimals = channels[i].decimals;
        }
        // Today's file and the one of the day before, filled with values.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-10, 110);
        std::vector<float> values(static_cast<std::size_t>(kColumns) * (kSlots + 1));
        for (float& v : values)
            v = value(random);
        std::vector<std::uint8_t> bytes(values.size() * 4);
        formats::encodeFloats(values, bytes.data());
        for (const char* name : {"1005.arh", "0905.arh"}) {
            const std::string path = (dir / name).string();
            formats::createDayFile(path, {2026, 5, 0, 9, 0, 0, 0, 0}, descriptors, kPeriod);
            formats::DayFileOpen f = formats::openDayFile(path, formats::DayFile::Mode::Write);
            f.file.writeAt(formats::valueAreaOffset(kColumns), bytes, nullptr);
        }
    }
    ~Setup() { std::filesystem::remove_all(dir); }
};

Setup& setup()
{
    static Setup s;
    return s;
}

float readFloatAt(int fd, off_t offset)
{
    std::uint8_t b[4];
    ::lseek(fd, offset, SEEK_SET);
    if (::read(fd, b, 4) != 4)
        return formats::kNoValueMarker;
    float v;
    formats::decodeFloats(b, std::span<float>(&v, 1));
    return v;
}

// Seconds per iteration of the plain loops, for the ratios of the engine's forms.
double g_reloadFloor = 0;
double g_readerFloor = 0;

class Stopwatch {
public:
    explicit Stopwatch(benchmark::State& state) : m_state(state), m_start(std::chrono::steady_clock::now()) {}
    double each() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count()
               / static_cast<double>(m_state.iterations());
    }

private:
    benchmark::State& m_state;
    std::chrono::steady_clock::time_point m_start;
};

std::vector<float> readWhole(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    bytes.resize(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        bytes.clear();
    ::close(fd);
    const std::size_t head = formats::valueAreaOffset(kColumns);
    std::vector<float> values((bytes.size() - head) / 4);
    std::memcpy(values.data(), bytes.data() + head, values.size() * 4);
    return values;
}

// The floor of a reload: the file read at once, then every value of N slots
// stored into its trend entry, one after another.
void BM_ReloadPlainLoop(benchmark::State& state)
{
    Setup& s = setup();
    const std::string path = (s.dir / "1005.arh").string();
    std::vector<std::uint8_t> bytes;
    const Stopwatch watch(state);
    for (auto _ : state) {
        const std::vector<float> values = readWhole(path, bytes);
        for (int j = 0; j < kColumns; ++j) {
            core::ChannelRecord& r = s.table.at(j);
            for (int slot = 0; slot < kSlots; ++slot) {
                const float v = values[static_cast<std::size_t>(slot) * kColumns + j];
                r.trend.setValue(static_cast<std::size_t>(slot), v == formats::kNoValueMarker ? kNaN : v);
            }
        }
    }
    g_reloadFloor = watch.each();
}

void BM_ReloadBulk(benchmark::State& state)
{
    Setup& s = setup();
    archive::DayFiles files(s.table, s.status, s.dir, kPeriod);
    const Stopwatch watch(state);
    for (auto _ : state) {
        if (archive::ArchiveStart(files, s.clock).run() != archive::ArchiveStart::Result::Reloaded)
            state.SkipWithError("today's file not reloaded");
    }
    if (g_reloadFloor > 0)
        state.counters["ratio"] = watch.each() / g_reloadFloor;
    benchmark::DoNotOptimize(s.table.at(16).trend.value(kSlots - 1));
}

// Header, one descriptor per archived channel, then a seek and a read per value.
void BM_ReloadValueByValue(benchmark::State& state)
{
    Setup& s = setup();
    const std::string path = (s.dir / "1005.arh").string();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::uint8_t head[18];
        std::uint8_t descriptor[61];
        if (::read(fd, head, sizeof head) != sizeof head)
            state.SkipWithError("short header");
        for (int j = 0; j < kColumns; ++j)
            if (::read(fd, descriptor, sizeof descriptor) != sizeof descriptor)
                state.SkipWithError("short descriptor");
        for (int slot = 0; slot < kSlots; ++slot) {
            for (int j = 0; j < kColumns; ++j) {
                core::ChannelRecord& r = s.table.at(j);
                const float v = readFloatAt(fd, static_cast<off_t>(formats::valueOffset(kColumns, slot, j)));
                r.trend.setValue(static_cast<std::size_t>(slot), v == formats::kNoValueMarker ? kNaN : v);
            }
        }
        ::close(fd);
    }
}

archive::DayRequest pageRequest()
{
    archive::DayRequest r;
    r.kind = archive::PageKind::Analog;
    r.channels = {1, 2, 3, 4, 5, 6, 7, 16}; // decimals 1, 2, 3, 0, 1, 2, 3, 0 as in the whole file
    r.date = {2026, 5, 9};
    r.tPeriod = kPeriod;
    return r;
}

// The floor of a page read: the file read at once, then the eight lines'
// values converted one after another.
void BM_ReaderPlainLoop(benchmark::State& state)
{
    Setup& s = setup();
    const archive::DayRequest request = pageRequest();
    const std::string path = (s.dir / "0905.arh").string();
    std::vector<std::uint8_t> bytes;
    archive::DayLines lines;
    for (auto& line : lines.values)
        line.assign(kSlots, 0.0);
    const Stopwatch watch(state);
    for (auto _ : state) {
        const std::vector<float> values = readWhole(path, bytes);
        for (int k = 0; k < archive::kPageLines; ++k) {
            const int j = request.channels[static_cast<std::size_t>(k)];
            const archive::StoredValueConversion convert(s.table.at(j).scaleLow, s.table.at(j).scaleHigh);
            double* out = lines.values[static_cast<std::size_t>(k)].data();
            for (int slot = 0; slot < kSlots; ++slot)
                out[slot] = convert.entry(values[static_cast<std::size_t>(slot) * kColumns + j]);
        }
    }
    g_readerFloor = watch.each();
    benchmark::DoNotOptimize(lines.values[7][kSlots - 1]);
}

void BM_ReaderBulk(benchmark::State& state)
{
    Setup& s = setup();
    const archive::DayReader reader(s.table, s.clock, s.dir);
    const archive::DayRequest request = pageRequest();
    archive::PageLines lines(request.channels, kPeriod);
    const Stopwatch watch(state);
    for (auto _ : state) {
        if (lines.readWith(reader, request) != archive::ReadResult::FromFile)
            state.SkipWithError("day not read");
    }
    if (g_readerFloor > 0)
        state.counters["ratio"] = watch.each() / g_readerFloor;
}

// One seek and one 4-byte read per value of the eight lines.
void BM_ReaderValueByValue(benchmark::State& state)
{
    Setup& s = setup();
    const archive::DayRequest request = pageRequest();
    const std::string path = (s.dir / "0905.arh").string();
    archive::DayLines lines;
    for (auto& line : lines.values)
        line.assign(kSlots, 0.0);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        for (int slot = 0; slot < kSlots; ++slot) {
            for (int k = 0; k < archive::kPageLines; ++k) {
                const int j = request.channels[static_cast<std::size_t>(k)];
                const core::ChannelRecord& r = s.table.at(j);
                const float v = readFloatAt(fd, static_cast<off_t>(formats::valueOffset(kColumns, slot, j)));
                lines.values[static_cast<std::size_t>(k)][static_cast<std::size_t>(slot)]
                    = archive::storedValueEntry(r.scaleLow, r.scaleHigh, v);
            }
        }
        ::close(fd);
    }
    benchmark::DoNotOptimize(lines.values[7][kSlots - 1]);
}

} // namespace

// Wall time: the bulk forms may convert slices of the day on several threads.
BENCHMARK(BM_ReloadPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReloadBulk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReloadValueByValue)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReaderPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderBulk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderValueByValue)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
