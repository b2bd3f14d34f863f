// Offscreen benchmarks of the journal window on an "alarm.LOG" of 100 000
// lines (alarms and returns to normal, code page 1251). Figures are GUI-thread
// wall time.
//   BM_OpenWholeScreen      the journal button pressed until the window shows
//                           the file's newest lines (window made and shown)
//   BM_ReadOlderBlock       one scroll to the top: the next older block read
//                           and put above the lines shown
//   BM_ScrollToFirstLine    from the newest lines back to the file's first
//   BM_FilterWholeFile      a channel code typed into the filter box (the
//                           whole file read first)
#include "formats/cp1251.h"
#include "journal_window/journal_window.h"
#include "journal/logbook.h"

#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kLines = 100000;

// A working directory with the journal file, removed at the end.
struct JournalFile {
    std::filesystem::path dir;
    JournalFile()
    {
        char tmpl[] = "/tmp/journal_bench_XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::string bytes;
        for (int i = 0; i < kLines; ++i) {
            const std::string code = "T" + std::to_string(i % 17);
            const std::string line = "05.03.2026 - " + std::to_string(10 + i / 3600 % 14) + ":" + std::to_string(10 + i / 60 % 50)
                + ":" + std::to_string(10 + i % 50) + (i % 2 ? ";*;" + code + " в норме" : ";;" + code + " >100.000000 ");
            bytes += formats::utf8ToCp1251(line).bytes + "\r\n";
        }
        std::ofstream(dir / "alarm.LOG", std::ios::binary) << bytes;
    }
    ~JournalFile() { std::filesystem::remove_all(dir); }
    journal::LogbookConfig config() const
    {
        journal::LogbookConfig c;
        c.filePath = dir.string();
        return c;
    }
};

JournalFile& file()
{
    static JournalFile f;
    return f;
}

struct Journal {
    QMainWindow frame;
    journal::CLogbook logbook{file().config()};
    std::unique_ptr<journal::JournalWindow> window;

    Journal()
    {
        frame.setCentralWidget(new QWidget);
        frame.resize(1280, 800);
        frame.show();
    }
    void open()
    {
        window = std::make_unique<journal::JournalWindow>(logbook, &frame);
        const int fits = window->fitCount();
        window->showJournal();
        while (window->fitCount() == fits)
            QApplication::processEvents();
    }
};

void BM_OpenWholeScreen(benchmark::State& state)
{
    Journal j;
    for (auto _ : state) {
        j.open();
        benchmark::DoNotOptimize(j.window->shownLines());
        state.PauseTiming();
        j.window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWholeScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadOlderBlock(benchmark::State& state)
{
    Journal j;
    j.open();
    int lines = 0;
    for (auto _ : state) {
        if (!j.window->loadOlderLines()) {
            state.PauseTiming();
            j.open();
            state.ResumeTiming();
            continue;
        }
        QApplication::processEvents();
        lines = j.window->shownLines();
    }
    state.counters["lines shown"] = lines;
}
BENCHMARK(BM_ReadOlderBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollToFirstLine(benchmark::State& state)
{
    Journal j;
    for (auto _ : state) {
        state.PauseTiming();
        j.open();
        state.ResumeTiming();
        QScrollBar* bar = j.window->list()->verticalScrollBar();
        while (j.window->shownLines() < kLines) {
            bar->setValue(bar->minimum());
            QApplication::processEvents();
        }
    }
}
BENCHMARK(BM_ScrollToFirstLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterWholeFile(benchmark::State& state)
{
    Journal j;
    for (auto _ : state) {
        state.PauseTiming();
        j.open();
        state.ResumeTiming();
        j.window->setFilterText(QStringLiteral("T7 "));
        QApplication::processEvents();
        benchmark::DoNotOptimize(j.window->shownLines());
    }
}
BENCHMARK(BM_FilterWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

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
