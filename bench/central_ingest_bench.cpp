// The centre's intake, per message:
//   BM_DecodeValues      one values message of 64 channels (a few null)
//                        decoded from its bytes
//   BM_SpoolCycle        put into the spool (write(2) of its record), taken
//                        by the worker in batches of 1000 and confirmed (an
//                        fdatasync per batch, the segment deleted when done)
#include "central/inbox.h"
#include "central/station_messages.h"
#include "formats/day_file.h"
#include "publish/payloads.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string valuesMessage()
{
    std::vector<publish::ArchivedColumn> columns;
    std::vector<float> values;
    for (int i = 0; i < 64; ++i) {
        columns.push_back({i, "TE" + std::to_string(i)});
        values.push_back(i % 16 == 0 ? formats::kNoValueMarker : 12.5f + static_cast<float>(i) * 0.37f);
    }
    return publish::valuesPayload(columns, {2027, 1, 4}, 43205, 1, values, 1799053205);
}

void BM_DecodeValues(benchmark::State& state)
{
    const std::string payload = valuesMessage();
    for (auto _ : state) {
        central::Decoded d = central::decode("values", payload);
        benchmark::DoNotOptimize(d);
        if (!d.message)
            state.SkipWithError(d.error.c_str());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_DecodeValues);

void BM_SpoolCycle(benchmark::State& state)
{
    char tmpl[] = "/tmp/central_spool_bench_XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const std::string payload = valuesMessage();
    {
        central::Inbox inbox({dir / "spool", 1u << 20, 64u << 20, [](const std::string&) {}});
        constexpr int kBatch = 1000;
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i)
                inbox.put("station/k1/values", payload, 1799053205);
            const auto taken = inbox.take(kBatch, std::chrono::milliseconds(0));
            inbox.confirm(taken.back().seq);
        }
        state.SetItemsProcessed(state.iterations() * kBatch);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpoolCycle)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
