// One refresh of the panel page (30 blocks) and of the two bar pages (16
// blocks each), shown offscreen at 1860 x 980, on the GUI thread.
//
//   Refresh/...         the page's refresh alone (what the 500 ms timer runs)
//   RefreshAndPaint/... the refresh plus the repaints it causes, counted
// "unchanged": the table holds the same values as at the last refresh;
// "changed": every channel's value moves far enough to change its digits
// and bar. The counter "repaints" is paint events per refresh, over every
// widget of the page; with unchanged values it must be 0.
#include "core/channel_table.h"
#include "indicators/bar_page.h"
#include "indicators/panel_page.h"

#include <QApplication>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* page)
        : m_page(page)
    {
        qApp->installEventFilter(this);
    }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    long long count = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && o->isWidgetType() && static_cast<QWidget*>(o)->window() == m_page)
            ++count;
        return false;
    }

private:
    QWidget* m_page;
};

struct Fixture {
    core::ChannelTable table;
    std::vector<int> positions;

    Fixture()
    {
        std::vector<core::ChannelDescription> channels(17);
        for (std::size_t i = 0; i < channels.size(); ++i) {
            core::ChannelDescription& d = channels[i];
            d.code = "TT-" + std::to_string(100 + i);
            d.unit = "°C";
            d.scaleLow = 0;
            d.scaleHigh = 1000;
            d.techLow = 100;
            d.techHigh = 900;
            d.alarmLow = 50;
            d.alarmHigh = 950;
            d.measured = 1;
            d.decimals = 1;
            d.kind = 'a';
        }
        table.load(channels, 10);
        for (int i = 0; i < 30; ++i)
            positions.push_back(i % 17); // every block in use
        setValues(0);
    }

    // Values inside the normal band; step moves each by 50, which changes
    // the digits and the lit length of every bar.
    void setValues(int step)
    {
        for (int i = 0; i < 17; ++i)
            table.at(i).value.store(200.0 + 10 * i + 50.0 * (step % 2));
    }
};

enum Page { Panel, Vertical, Horizontal };

std::unique_ptr<QWidget> makePage(Page kind, Fixture& f)
{
    switch (kind) {
    case Panel: return std::make_unique<indicators::CPanelPage>(f.table, f.positions, nullptr);
    case Vertical: return std::make_unique<indicators::CVerticalBarPage>(f.table, f.positions);
    case Horizontal: return std::make_unique<indicators::CHorizontalBarPage>(f.table, f.positions);
    }
    return nullptr;
}

void refresh(QWidget* page)
{
    if (auto* p = qobject_cast<indicators::CPanelPage*>(page))
        p->refresh();
    else
        static_cast<indicators::CBarPage*>(page)->refresh();
}

void run(benchmark::State& state, bool paint)
{
    const auto kind = static_cast<Page>(state.range(0));
    const bool changed = state.range(1) != 0;
    Fixture f;
    auto page = makePage(kind, f);
    page->resize(1860, 980);
    page->show();
    QApplication::processEvents();
    PaintCounter counter(page.get());
    int step = 0;
    for (auto _ : state) {
        if (changed)
            f.setValues(++step);
        refresh(page.get());
        // Repeated update requests of a widget merge into one, so the refresh
        // alone can run without painting in between.
        if (paint)
            QApplication::processEvents();
    }
    if (paint)
        state.counters["repaints"] = benchmark::Counter(static_cast<double>(counter.count) / state.iterations());
    state.SetLabel(std::string(kind == Panel ? "panel 30" : kind == Vertical ? "vertical 16" : "horizontal 16")
        + (changed ? ", changed" : ", unchanged"));
}

void Refresh(benchmark::State& state) { run(state, false); }
void RefreshAndPaint(benchmark::State& state) { run(state, true); }

void pages(benchmark::internal::Benchmark* b)
{
    for (int kind : {Panel, Vertical, Horizontal})
        for (int changed : {0, 1})
            b->Args({kind, changed});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Refresh)->Apply(pages);
BENCHMARK(RefreshAndPaint)->Apply(pages);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
