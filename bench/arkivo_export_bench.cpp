// A T = 1 day file with 17 columns (86 401 slots, about 12 MB of text) exported
// by Arkivo's engine and by a plain fprintf loop, in the same run, from and to
// files on a warm cache; then as a table (target: within 1.5 times the plain
// export, printed as "ratio") and as a workbook (target: under 2 s).
#include "export/csv_export.h"

#include "formats/day_file.h"
#include "formats/day_file_io.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kColumns = 17;
// With a slot a second, slotsPerFile gives 86 401 slots, one more than the seconds of a day: the
// last one is 24:00:00.
constexpr int kPeriod = 1;

struct DayFileFixture {
    fs::path dir;
    std::string dayFile;
    std::string fprintfOutput;

    DayFileFixture()
    {
        // The process id keeps two runs at the same time in separate directories, which matters
        // because the destructor removes the whole directory.
        dir = fs::temp_directory_path() / ("arkivo_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        dayFile = (dir / "1712.arh").string();
        fprintfOutput = (dir / "1712_fprintf.csv").string();

        std::vector<formats::ArchiveDescriptor> descriptors(kColumns);
        if (!formats::createDayFile(dayFile, {2026, 12, 4, 17, 0, 0, 0, 0}, descriptors, kPeriod).ok())
            std::abort();
        // Values of every size a plant gives: pressures, temperatures, flows,
        // negative draughts, discrete 0/1, and unwritten slots at the end.
        const std::int64_t slots = formats::slotsPerFile(kPeriod);
        // Row by row: slot s of column j stands at s * 17 + j, the order in which BM_FprintfExport
        // reads the file back.
        std::vector<float> values(static_cast<std::size_t>(slots) * kColumns);
        for (std::int64_t s = 0; s < slots; ++s)
            for (int j = 0; j < kColumns; ++j) {
                // A phase in radians: one sine wave takes about 3770 slots (2π × 600), and each
                // column runs one radian ahead of the one before it.
                const double x = s / 600.0 + j;
                float v;
                switch (j % 5) {
                case 0: v = static_cast<float>(125 + 100 * std::sin(x)); break;
                case 1: v = static_cast<float>(1.6 + 0.3 * std::cos(x)); break;
                case 2: v = static_cast<float>(-90 + 60 * std::sin(x * 3)); break;
                // Integer division makes the value flip every 700 slots: in column 3, slot 699
                // gives 0 + 3, odd, so 1, and slot 700 gives 1 + 3, even, so 0.
                case 3: v = (s / 700 + j) % 2 ? 1.0f : 0.0f; break;
                default: v = static_cast<float>(4800 * (1 + std::sin(x / 7))); break;
                }
                // Slots 80 001 to 86 400 hold 11111 in every column, so the last 6400 lines of the
                // export are of the unwritten kind.
                values[static_cast<std::size_t>(s * kColumns + j)] = s > 80000 ? 11111.0f : v;
            }
        formats::DayFileOpen f = formats::openDayFile(dayFile, formats::DayFile::Mode::Write);
        std::vector<std::uint8_t> bytes(values.size() * 4);
        formats::encodeFloats(values, bytes.data());
        // The values go in with one write behind the header that createDayFile made, so the file
        // has to be created first.
        if (!f.ok() || !f.file.writeAt(formats::valueAreaOffset(kColumns), bytes, nullptr))
            std::abort();
    }
    ~DayFileFixture() { fs::remove_all(dir); }
};

DayFileFixture& fixture()
{
    // Built on the first call, which each benchmark makes before its timed loop, so filling the
    // file is not in any figure. Destroyed at exit, which removes the directory.
    static DayFileFixture f;
    return f;
}

// Seconds per export of the latest plain run, kept for the table run that follows in the same
// process. 0 means that no plain run has been made, and then no ratio is printed.
double g_plainSeconds = 0;

void BM_ArkivoExport(benchmark::State& state)
{
    const std::string& file = fixture().dayFile;
    arkivo::ExportOptions options;
    options.format = static_cast<arkivo::ExportFormat>(state.range(0));
    std::int64_t bytes = 0;
    // A clock of its own, because the ratio needs the time per iteration inside this function. It
    // spans the whole loop, the file_size call included.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const arkivo::ExportResult r = arkivo::exportDayFile(file, options);
        if (!r.ok())
            state.SkipWithError(r.error.c_str());
        bytes = static_cast<std::int64_t>(fs::file_size(r.outputPath));
        benchmark::DoNotOptimize(r.lines);
    }
    const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                        / static_cast<double>(state.iterations());
    if (options.format == arkivo::ExportFormat::Plain)
        g_plainSeconds = each;
    else if (options.format == arkivo::ExportFormat::Table && g_plainSeconds > 0)
        state.counters["ratio"] = each / g_plainSeconds;
    state.counters["lines"] = static_cast<double>(formats::slotsPerFile(kPeriod));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    // Bytes of exported text, not of the day file read, so the throughput is that of the output.
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The straightforward way: the value area read at once as well, then one
// fprintf per line and per value into a stdio stream.
void BM_FprintfExport(benchmark::State& state)
{
    const DayFileFixture& f = fixture();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::FILE* in = std::fopen(f.dayFile.c_str(), "rb");
        std::int16_t columns = 0;
        std::fread(&columns, 2, 1, in);
        std::fseek(in, 0, SEEK_END);
        const long size = std::ftell(in);
        // For 17 columns the values start at 18 + 61 × 17 = 1055 bytes. The slot count then
        // follows from the file size, at 68 bytes a slot.
        const long header = 18 + 61L * columns;
        const long slots = (size - header) / (4L * columns);
        std::vector<float> values(static_cast<std::size_t>(slots) * columns);
        std::fseek(in, header, SEEK_SET);
        std::fread(values.data(), 4, values.size(), in);
        std::fclose(in);

        std::FILE* out = std::fopen(f.fprintfOutput.c_str(), "wb");
        char text[16];
        // Rounded, not truncated: 86400 / 86401 is just under 1 and prints as "1", where an
        // integer division would give a period of 0.
        std::snprintf(text, sizeof text, "%.0f", 86400.0f / static_cast<float>(slots));
        const long period = std::atol(text);
        long t = 0;
        for (long s = 0; s < slots; ++s) {
            // The last slot has t = 86400 and prints as 24:00:00, not as 00:00:00.
            std::fprintf(out, "%.2ld:%.2ld:%.2ld", t / 3600, (t % 3600) / 60, t % 60);
            for (int j = 0; j < columns; ++j)
                std::fprintf(out, ";%.3f", static_cast<double>(values[static_cast<std::size_t>(s * columns + j)]));
            std::fputs("\r\n", out);
            t += period;
        }
        // Closed before the size is taken, since text still in the stdio buffer would be missing
        // from it.
        std::fclose(out);
        bytes = static_cast<std::int64_t>(fs::file_size(f.fprintfOutput));
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Benchmarks run in the order they are registered. The plain format has to come before the table
// for the ratio to have its divisor.
BENCHMARK(BM_ArkivoExport)->ArgName("format")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(BM_ArkivoExport)->ArgName("format")->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
// Registered before BM_SameText, which compares against the file this one leaves behind.
BENCHMARK(BM_FprintfExport)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);

// Both ways give the same bytes; checked once before the figures count.
void BM_SameText(benchmark::State& state)
{
    const DayFileFixture& f = fixture();
    // The library expects the loop to be run even though nothing is timed; the check itself comes
    // after it.
    for (auto _ : state) {
    }
    const arkivo::ExportResult r = arkivo::exportDayFile(f.dayFile);
    auto read = [](const std::string& p) {
        std::FILE* in = std::fopen(p.c_str(), "rb");
        std::string s(static_cast<std::size_t>(fs::file_size(p)), '\0');
        std::fread(s.data(), 1, s.size(), in);
        std::fclose(in);
        return s;
    };
    // Evaluated from left to right, so the files are read only after the export succeeded and the
    // fprintf output is there. If a filter leaves BM_FprintfExport out, the check reports an
    // error.
    if (!r.ok() || !fs::exists(f.fprintfOutput) || read(r.outputPath) != read(f.fprintfOutput))
        state.SkipWithError("the two exports differ");
}
BENCHMARK(BM_SameText)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
