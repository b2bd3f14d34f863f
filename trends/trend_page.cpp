#include "trends/trend_page.h"

#include "widgets/dyna_plot.h"
#include "widgets/ole_date.h"
#include "widgets/trend_blocks_widget.h"

#include <limits>

namespace trends {

namespace {

// The page in dialog units.
pages::GraphPageShape pageShape(bool discrete)
{
    pages::GraphPageShape s;
    s.width = 641;
    s.height = 406;
    s.plotHeight = 366;
    BlockLayout& l = s.blocks;
    l.nameY = 372;
    l.lampY = 368;
    if (discrete) {
        l.x = {0, 78, 156, 234, 312, 390, 467, 545};
        l.valueY = 385;
    } else {
        l.x = {0, 79, 158, 237, 316, 395, 474, 554};
        l.valueY = 383;
        l.upperY = 373;
        l.lowerY = 381;
        l.unitY = 390;
    }
    return s;
}

} // namespace

CTrendPage::CTrendPage(const shell::PageContext& ctx, bool discrete, QWidget* parent)
    : GraphPageFrame(ctx, discrete, pageShape(discrete), parent)
    , m_settings(ctx.settings)
    // The trend buffers were sized for the run's period; the page draws them with it.
    , m_logic(discrete, ctx.table.tPeriod(), look().trendSpanMinutes, look().cursorIdleMinutes)
{
    connect(&plot(), &CDynaPlot::ticked, this, &CTrendPage::tick);
    connect(&plot(), &CDynaPlot::clicked, this, [this] {
        m_logic.userInput(now());
        m_logic.clicked(plot().cursorPosition(), now());
        showCursorState();
    });
    connect(&plot(), &CDynaPlot::viewChanged, this, [this] {
        m_logic.userInput(now());
        m_logic.viewMovedByUser();
    });
    // A double-click goes back to the live window, as End does.
    connect(&plot(), &CDynaPlot::doubleClicked, this, [this] { onKey(key::kEnd); });

    start();
    resizeToDesign();
}

std::size_t CTrendPage::copyTrend(int channel, std::int64_t first, std::int64_t count)
{
    const core::ChannelRecord& r = table().at(channel);
    const std::size_t n = boundedCount(first, count, r.trend.size());
    m_scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        m_scratch[i] = core::trendValue(r, static_cast<std::size_t>(first) + i);
    return n;
}

void CTrendPage::start()
{
    applyLook(discrete() ? discreteKeyBindings() : analogTrendKeyBindings(), m_logic.valueRange());

    const double t = now();
    const TimeWindow w = m_logic.startWindow(t);
    plot().setTimeWindow(w.start, w.end);

    for (int k : lines().usedBlocks()) {
        const int channel = lines().channel(k);
        const std::size_t n = copyTrend(channel, 0, m_logic.startPointCount(t));
        const int line = addBlockLine(k, m_logic.startLineOrigin(w), m_logic.step(), m_scratch.data(),
                                      static_cast<int>(n));
        plot().setLineInfo(line, pages::lineInfo(table().at(channel)));
    }
    showBlocks();
    // A live page starts with every line shown.
    for (int k : lines().usedBlocks())
        blocks().setLit(k, true);

    plot().setTickInterval(1000);
    plot().setTicking(true);
    m_logic.userInput(t);
    plot().moveCursor(t, 100.0);
    showAlarmsNow();
}

void CTrendPage::showCursorState()
{
    setHeaderText(QString::fromStdString(m_logic.headerText(plot().cursorPosition())));
    blocks().setShowsCursor(!m_logic.cursorLive());
}

void CTrendPage::showAlarmsNow()
{
    for (int k : lines().usedBlocks())
        blocks().setAlarmNow(k, table().at(lines().channel(k)).alarmState.load(std::memory_order_relaxed) != 0);
}

void CTrendPage::backToPresent()
{
    const auto plan = m_logic.keyPressed(key::kEnd, plot().cursorPosition(), now(), [] { return 0; });
    if (plan.window)
        plot().setTimeWindow(plan.window->start, plan.window->end);
}

void CTrendPage::tick()
{
    const double t = now();
    // Left on a moment of the past and forgotten: back to the present.
    if (m_logic.idleReturn(t))
        backToPresent();
    const LiveTrendLogic::TickPlan plan = m_logic.tick({plot().timeStart(), plot().timeEnd()}, t);
    if (plan.dayChangeWindow)
        plot().setTimeWindow(plan.dayChangeWindow->start, plan.dayChangeWindow->end);
    // Every line is replaced in this pass; the plot draws them all in one replot.
    for (int j = 0; j < lines().lineCount(); ++j) {
        const std::size_t n = copyTrend(lines().channel(lines().block(j)), plan.firstEntry, plan.count);
        plot().replacePoints(j, plan.x0, m_logic.step(), m_scratch.data(), static_cast<int>(n));
    }
    if (plan.cursorTo)
        plot().moveCursor(*plan.cursorTo, 100.0);
    if (plan.followWindow)
        plot().setTimeWindow(plan.followWindow->start, plan.followWindow->end);
    showAlarmsNow();
    showCursorState();
}

void CTrendPage::onCursorMoved(double x)
{
    const int slot = m_logic.cursorMoved(x, now());
    for (int k : lines().usedBlocks()) {
        const core::ChannelRecord& r = table().at(lines().channel(k));
        // A slot the buffer does not hold has no value: never the last one read.
        const double p = static_cast<std::size_t>(slot) < r.trend.size()
            ? core::trendValue(r, static_cast<std::size_t>(slot))
            : std::numeric_limits<double>::quiet_NaN();
        if (discrete()) {
            blocks().setSegments(k, onOffMasks(p));
        } else {
            // No value (NaN) reads as dashes with no mark.
            const double value = valueFromPercent(r.scaleLow, r.scaleHigh, p);
            blocks().setValue(k, value);
            blocks().setMarks(k, limitMarks(value, r.alarmLow, r.alarmHigh));
        }
    }
    showCursorState();
}

void CTrendPage::onKey(int code)
{
    m_logic.userInput(now());
    const auto plan = m_logic.keyPressed(code, plot().cursorPosition(), now(),
                                         [this] { return readTrendSpanMinutes(m_settings); });
    if (plan.window)
        plot().setTimeWindow(plan.window->start, plan.window->end);
    if (plan.valueRange)
        setValueRange(*plan.valueRange);
    showCursorState();
}

// Kinds 0 and 1 differ only in the discrete flag; the new page gets the given parent as its Qt
// parent.
void registerTrendPages(shell::PageFactory& factory)
{
    factory.add(0, [](const shell::PageContext& ctx, QWidget* parent) { return new CTrendPage(ctx, false, parent); });
    factory.add(1, [](const shell::PageContext& ctx, QWidget* parent) { return new CTrendPage(ctx, true, parent); });
}

} // namespace trends
