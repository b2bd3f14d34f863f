// Offscreen benchmarks of the graph pages with eight lines and T = 1. Every
// figure is GUI-thread wall time of what the event loop does for the step:
// the plot's one queued replot and the repaints of the read-outs. The
// counter "replots" says how many replots each step cost.
//   BM_LiveTick/<span min>      one tick of the analog trend page: eight lines
//                               replaced from the trend buffers, one replot
//   BM_PlotDay/<span h>         Plot day of a full stored day and its replot
//   BM_Replot/<span h>          the replot alone, a full day in the buffers
//   BM_RefreshStoredDay/<disc>  Refresh pressed until the stored day is drawn
//                               (the analog page also draws once at the click)
#include "archive_pages/archive_graph_page.h"
#include "archive_pages/archive_page_fixture.h"
#include "platform/fake_clock.h"
#include "platform/memory_settings.h"
#include "widgets/dyna_plot.h"
#include "trends/trend_page.h"

#include <QApplication>
#include <QDateEdit>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

// Counts the replots of a plot over a benchmark run.
struct ReplotCounter {
    int replots = 0;
    explicit ReplotCounter(trends::CDynaPlot& plot)
    {
        QObject::connect(&plot, &QCustomPlot::afterReplot, [this] { ++replots; });
    }
    void report(benchmark::State& state) const
    {
        state.counters["replots"] = benchmark::Counter(replots, benchmark::Counter::kAvgIterations);
    }
};

struct Station {
    core::ChannelTable table;
    platform::MemorySettings settings;
    platform::FakeClock clock;

    explicit Station(int moreColumns = 0)
    {
        archive::fixture::loadDemoTable(table, 1, moreColumns);
        clock.set(2026, 3, 5, 23, 0, 0);
        archive::fixture::fillTrends(table, 23 * 3600);
        for (int k = 1; k <= 8; ++k)
            settings.writeInt("Line" + std::to_string(k) + "Type", 0);
    }
    shell::PageContext context(int kind)
    {
        return {table, settings, clock, 1, kind, kind * 256, "Бенч", {0, 1, 2, 3, 4, 5, 6, 7}, {}, {}, {}};
    }
};

void BM_LiveTick(benchmark::State& state)
{
    Station s;
    s.settings.writeString("TrendRange", std::to_string(state.range(0)));
    trends::CTrendPage page(s.context(0), false);
    page.show();
    page.plot().setTicking(false); // the benchmark drives the ticks
    QApplication::processEvents();
    ReplotCounter counter(page.plot());
    for (auto _ : state) {
        s.clock.advance(std::chrono::seconds(1));
        page.tick();
        QApplication::processEvents();
    }
    counter.report(state);
}
BENCHMARK(BM_LiveTick)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

struct StoredDay {
    Station station;
    std::filesystem::path dir;
    explicit StoredDay(int columns) : station(columns - 8)
    {
        char tmpl[] = "/tmp/trend_plot_bench_XXXXXX";
        dir = ::mkdtemp(tmpl);
        archive::fixture::writeDayFile(station.table, dir, "0403.arh", [this](int c, int sec) {
            return archive::fixture::demoValue(station.table, c, sec);
        });
    }
    ~StoredDay() { std::filesystem::remove_all(dir); }
};

// Refresh, and the event loop until the read is drawn. The loop sleeps while
// the read runs, as the window's does: a loop of processEvents() would spin
// and, on one processor, take the time from the reading thread.
bool readDay(archive::CArchiveGraphPage& page)
{
    bool done = false;
    QEventLoop loop;
    auto c = QObject::connect(&page, &archive::CArchiveGraphPage::readFinished, [&] {
        done = true;
        loop.quit();
    });
    page.refresh();
    if (!done)
        loop.exec();
    QObject::disconnect(c);
    return done;
}

void BM_PlotDay(benchmark::State& state)
{
    StoredDay day(8);
    day.station.settings.writeString("GraphRange", std::to_string(state.range(0)));
    archive::CArchiveGraphPage page(day.station.context(5), false, nullptr, day.dir);
    page.show();
    page.datePicker().setDate(QDate(2026, 3, 4));
    readDay(page);
    QApplication::processEvents();
    ReplotCounter counter(page.plot());
    for (auto _ : state) {
        page.plotDay();
        QApplication::processEvents();
    }
    counter.report(state);
}
BENCHMARK(BM_PlotDay)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Replot(benchmark::State& state)
{
    StoredDay day(8);
    day.station.settings.writeString("GraphRange", std::to_string(state.range(0)));
    archive::CArchiveGraphPage page(day.station.context(5), false, nullptr, day.dir);
    page.show();
    page.datePicker().setDate(QDate(2026, 3, 4));
    readDay(page);
    QApplication::processEvents();
    for (auto _ : state)
        page.plot().replotNow();
}
BENCHMARK(BM_Replot)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: discrete page (0 or 1), columns of the day file (8 or 17; the
// page shows the first eight). Target for the analog page: within 5 ms.
void BM_RefreshStoredDay(benchmark::State& state)
{
    StoredDay day(static_cast<int>(state.range(1)));
    day.station.settings.writeString("GraphRange", "24");
    archive::CArchiveGraphPage page(day.station.context(state.range(0) ? 6 : 5), state.range(0) != 0, nullptr,
                                    day.dir);
    page.show();
    page.datePicker().setDate(QDate(2026, 3, 4));
    QApplication::processEvents();
    ReplotCounter counter(page.plot());
    for (auto _ : state) {
        readDay(page);
        QApplication::processEvents();
    }
    counter.report(state);
    // The points the lines were thinned to: the painting's work.
    int points = 0;
    for (int i = 0; i < page.plot().graphCount(); ++i)
        points += page.plot().graph(i)->dataCount();
    state.counters["points"] = points;
}
BENCHMARK(BM_RefreshStoredDay)->ArgsProduct({{0, 1}, {8, 17}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
