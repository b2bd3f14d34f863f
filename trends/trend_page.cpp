/*
 * Joins the live trend logic to the widgets: the logic decides windows, entry ranges and the live
 * or history state, and the page carries out those plans on the plot and the blocks. The
 * constructor wires the signals and then start() adds the lines, after which the plot's tick
 * refills them from the channel table. Cursor moves come back as a slot of the day, with which the
 * read-outs are looked up in the same trend buffers. One scratch vector serves all copies out of
 * those buffers, so each channel's points must be handed to the plot before the next are copied.
 */
#include "trends/trend_page.h"

#include "trends/dyna_plot.h"
#include "trends/ole_date.h"
#include "trends/trend_blocks_widget.h"

#include <QLabel>
#include <QResizeEvent>

#include <algorithm>

namespace trends {

namespace {

// The page in dialog units, and pixels per unit at its natural size.
constexpr int kPageWidth = 641;
constexpr int kPageHeight = 406;
// The blocks begin at 368, where the lamps lie, two units below the plot.
constexpr int kPlotHeight = 366;
constexpr double kUnitX = 1.5;
constexpr double kUnitY = 1.625;

// The rightmost controls of a block end at x + 80 and the code of the next begins 2 units into it,
// so a spacing of 79 leaves one unit between them. The last block ends at 634 of the page's 641
// units.
BlockLayout analogLayout()
{
    BlockLayout l;
    l.x = {0, 79, 158, 237, 316, 395, 474, 554};
    l.nameY = 372;
    l.lampY = 368;
    l.valueY = 383;
    l.upperY = 373;
    l.lowerY = 381;
    l.unitY = 390;
    return l;
}

// upperY, lowerY and unitY stay 0, because a discrete block has none of those labels and place()
// doesn't read them for it.
BlockLayout discreteLayout()
{
    BlockLayout l;
    l.x = {0, 78, 156, 234, 312, 390, 467, 545};
    l.nameY = 372;
    l.lampY = 368;
    l.valueY = 385;
    return l;
}

} // namespace

// Places without a position stay -1, which LineMap takes as empty, and positions after the eighth
// are ignored. The upper check matters because the page uses these numbers to index the channel
// table.
std::array<int, kPageLines> pageChannels(const std::vector<int>& positions)
{
    std::array<int, kPageLines> channels;
    channels.fill(-1);
    for (std::size_t k = 0; k < channels.size() && k < positions.size(); ++k)
        if (positions[k] >= 0 && positions[k] < core::kChannelSlots)
            channels[k] = positions[k];
    return channels;
}

// m_logic takes its span from m_look, so m_look has to stay declared before it in the class:
// members are initialised in the order of declaration.
CTrendPage::CTrendPage(const shell::PageContext& ctx, bool discrete, QWidget* parent)
    : QWidget(parent)
    , m_table(ctx.table)
    , m_settings(ctx.settings)
    , m_clock(ctx.clock)
    , m_discrete(discrete)
    , m_map(pageChannels(ctx.positions))
    , m_look(readPlotSettings(ctx.settings))
    // The trend buffers were sized for the run's period; the page draws them with it.
    , m_logic(discrete, ctx.table.tPeriod(), m_look.trendSpanMinutes)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(40, 40, 44));
    setPalette(pal);

    m_plot = new CDynaPlot(this);
    m_header = new QLabel(this);
    // The header lies over the plot; without this it would swallow the clicks meant for the plot
    // beneath.
    m_header->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette hp = m_header->palette();
    hp.setColor(QPalette::WindowText, QColor(235, 235, 160));
    m_header->setPalette(hp);
    m_blocks = new TrendBlocks(this, discrete, discrete ? discreteLayout() : analogLayout());
    // Keys reach the plot as soon as the page is shown.
    setFocusProxy(m_plot);

    // Connected before start(), so that whatever the plot signals while it is being set up already
    // reaches the handlers.
    connect(m_plot, &CDynaPlot::ticked, this, &CTrendPage::tick);
    connect(m_plot, &CDynaPlot::cursorMoved, this, [this](double x, double) { onCursorMoved(x); });
    connect(m_plot, &CDynaPlot::clicked, this, [this] { m_logic.clicked(m_plot->cursorPosition(), now()); });
    connect(m_plot, &CDynaPlot::keyPressed, this, &CTrendPage::onKey);
    connect(m_blocks, &TrendBlocks::clicked, this, &CTrendPage::onBlockClicked);
    connect(m_blocks, &TrendBlocks::selected, this, [this](int k) { selectBlockLine(*m_plot, *m_blocks, m_map, k); });
    connect(m_plot, &CDynaPlot::viewChanged, this, [this] { m_logic.viewMovedByUser(); });
    // A double-click goes back to the live window, as End does.
    connect(m_plot, &CDynaPlot::doubleClicked, this, [this] { onKey(key::kEnd); });

    start();
    // The size comes to 961 × 659 pixels, fractions dropped. The resize event places the controls,
    // so plot, header and blocks must exist by now.
    resize(static_cast<int>(kPageWidth * kUnitX), static_cast<int>(kPageHeight * kUnitY));
}

double CTrendPage::now() const
{
    return toOleDate(m_clock.now());
}

QString CTrendPage::headerText() const
{
    return m_header->text();
}

// Leaves the points in m_scratch and returns how many there are, which may be fewer than asked
// for. A negative first gives n = 0, so it is never converted to an index.
std::size_t CTrendPage::copyTrend(int channel, std::int64_t first, std::int64_t count)
{
    const core::ChannelRecord& r = m_table.at(channel);
    const std::size_t n = boundedCount(first, count, r.trend.size());
    m_scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        m_scratch[i] = core::trendValue(r, static_cast<std::size_t>(first) + i);
    return n;
}

void CTrendPage::start()
{
    for (const KeyBinding& b : m_discrete ? discreteKeyBindings() : analogTrendKeyBindings())
        m_plot->bindKey(kKeyDownMessage, b.key, b.action);

    m_plot->setBackgroundColour(m_look.background);
    m_plot->setElementColour(CDynaPlot::CursorElement, m_look.cursor);
    for (int e : {3, 1, 2, 0})
        m_plot->setElementColour(e, m_look.grid);
    m_plot->setElementStyle(CDynaPlot::TimeGrid, m_look.gridStyle);
    m_plot->setElementStyle(CDynaPlot::ValueGrid, m_look.gridStyle);
    const ValueRange range = m_logic.valueRange();
    m_plot->setValueMin(range.low);
    m_plot->setValueMax(range.high);

    const double t = now();
    const TimeWindow w = m_logic.startWindow(t);
    m_plot->setTimeWindow(w.start, w.end);

    for (int k : m_map.usedBlocks()) {
        const int channel = m_map.channel(k);
        const core::ChannelRecord& r = m_table.at(channel);
        // The count is the number of the present slot, so that slot itself is left out: at
        // 10:00:00 with a period of 60 seconds, entries 0 to 599 are drawn. The first tick redraws
        // the line with its own range.
        const std::size_t n = copyTrend(channel, 0, m_logic.startPointCount(t));
        const int line = addBlockLine(*m_plot, m_look, k, m_discrete, r.code, m_logic.startLineOrigin(w),
            m_logic.step(), m_scratch.data(), static_cast<int>(n));
        m_plot->setLineInfo(line, lineInfo(r));
    }
    m_plot->setLegendShown(true);

    for (int k = 0; k < kPageLines; ++k) {
        if (!m_map.used(k)) {
            m_blocks->hide(k);
            continue;
        }
        const core::ChannelRecord& r = m_table.at(m_map.channel(k));
        m_blocks->setUp(k, r.code, colourFromOle(m_look.lineColours[static_cast<std::size_t>(k)]), r.decimals, r.unit);
        m_blocks->setLit(k, true);
        if (!m_discrete)
            m_blocks->setMarks(k, {});
    }
    // The label's height is the base that addBlockLine gave the line, taken from the block and not
    // from j: lines in blocks 0 and 3 get labels at 0 and 6.
    if (m_discrete)
        for (int j = 0; j < m_map.lineCount(); ++j)
            m_plot->addValueLabel(m_plot->lineName(j), 2.0 * m_map.block(j));

    m_plot->setCursorStyle(CDynaPlot::VerticalCursor);
    m_plot->setCursorSnap(false);
    m_plot->setCursorEnabled(true);
    m_plot->setTickInterval(1000);
    m_plot->setTicking(true);
    m_plot->moveCursor(t, 100.0);
}

void CTrendPage::tick()
{
    const double t = now();
    // The plan starts from the window the plot shows now, so a window the user has moved or zoomed
    // decides which entries are copied.
    const LiveTrendLogic::TickPlan plan = m_logic.tick({m_plot->timeStart(), m_plot->timeEnd()}, t);
    if (plan.dayChangeWindow)
        m_plot->setTimeWindow(plan.dayChangeWindow->start, plan.dayChangeWindow->end);
    // Every line is replaced in this pass; the plot draws them all in one replot.
    for (int j = 0; j < m_map.lineCount(); ++j) {
        const std::size_t n = copyTrend(m_map.channel(m_map.block(j)), plan.firstEntry, plan.count);
        m_plot->replacePoints(j, plan.x0, m_logic.step(), m_scratch.data(), static_cast<int>(n));
    }
    if (plan.cursorTo)
        m_plot->moveCursor(*plan.cursorTo, 100.0);
    if (plan.followWindow)
        m_plot->setTimeWindow(plan.followWindow->start, plan.followWindow->end);
}

// The slot is worked out once and used for every channel, as the buffers share one period. The
// logic also updates its live or history state here, so it has to be told of each cursor move.
void CTrendPage::onCursorMoved(double x)
{
    const int slot = m_logic.cursorMoved(x, now());
    m_header->setText(QString::fromStdString(cursorHeaderText(fromOleDate(x))));
    for (int k : m_map.usedBlocks()) {
        const core::ChannelRecord& r = m_table.at(m_map.channel(k));
        // slot is at least 0, so the cast keeps its value. A channel whose buffer is too short
        // keeps the read-out it had.
        if (static_cast<std::size_t>(slot) >= r.trend.size())
            continue;
        const double p = core::trendValue(r, static_cast<std::size_t>(slot));
        if (m_discrete) {
            m_blocks->setSegments(k, onOffMasks(p));
        } else {
            // No value (NaN) reads as dashes with no mark.
            const double value = valueFromPercent(r.scaleLow, r.scaleHigh, p);
            m_blocks->setValue(k, value);
            m_blocks->setMarks(k, limitMarks(value, r.alarmLow, r.alarmHigh));
        }
    }
}

void CTrendPage::onKey(int code)
{
    // The span is handed over as a function, which leaves it to the logic whether the settings are
    // read at all for this key.
    const auto plan = m_logic.keyPressed(code, m_plot->cursorPosition(), now(),
                                         [this] { return readTrendSpanMinutes(m_settings); });
    if (plan.window)
        m_plot->setTimeWindow(plan.window->start, plan.window->end);
    if (plan.valueRange) {
        m_plot->setValueMin(plan.valueRange->low);
        m_plot->setValueMax(plan.valueRange->high);
    }
}

void CTrendPage::onBlockClicked(int k)
{
    toggleBlockLine(*m_plot, *m_blocks, m_map, k);
}

void CTrendPage::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    placeGraphPage(*this, *m_plot, *m_header, *m_blocks, kPageWidth, kPageHeight, kPlotHeight);
}

// Kinds 0 and 1 differ only in the discrete flag; the new page gets the given parent as its Qt
// parent.
void registerTrendPages(shell::PageFactory& factory)
{
    factory.add(0, [](const shell::PageContext& ctx, QWidget* parent) { return new CTrendPage(ctx, false, parent); });
    factory.add(1, [](const shell::PageContext& ctx, QWidget* parent) { return new CTrendPage(ctx, true, parent); });
}

} // namespace trends
