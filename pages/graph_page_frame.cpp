/*
 * Builds the common part of a graph page and keeps plot, date header and line blocks in step. The
 * constructor turns the context's positions into a map between places on the page and plot lines,
 * and reads the look; a derived page then applies the look, adds a line for each used place and
 * shows the blocks. Later the plot's cursor and key signals reach the page through virtual
 * methods, while a block click changes the plot line and its block together. Empty places have no
 * plot line, so lines must be added in the order of the places for the map to fit.
 */
#include "pages/graph_page_frame.h"

#include "widgets/ole_date.h"

#include <QLabel>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace pages {

using trends::CDynaPlot;

namespace {

// Pixels per dialog unit at a page's natural size.
constexpr double kUnitX = 1.5;
constexpr double kUnitY = 1.625;

} // namespace

// Each channel keeps its place: positions {200, -2, 7} give -1, -1, 7 and then -1 to the end.
// Entries past the eighth are dropped.
std::array<int, trends::kPageLines> pageChannels(const std::vector<int>& positions)
{
    std::array<int, trends::kPageLines> channels;
    channels.fill(-1);
    for (std::size_t k = 0; k < channels.size() && k < positions.size(); ++k)
        if (positions[k] >= 0 && positions[k] < core::kChannelSlots)
            channels[k] = positions[k];
    return channels;
}

// Channel 9 takes base colour 1 with its hue moved on by 0.37 of the circle (round 1). Channels 0
// to 7 return the settings' value as it is, without a trip through HSV.
std::int32_t channelColour(const trends::PlotSettings& look, int channel)
{
    // A negative channel is drawn as channel 0; its remainder would be negative and index outside
    // the table.
    const int c = std::max(channel, 0);
    const std::int32_t base = look.lineColours[static_cast<std::size_t>(c % trends::kPageLines)];
    const int round = c / trends::kPageLines;
    if (round == 0)
        return base;
    QColor q = trends::colourFromOle(base);
    float h = 0, s = 0, v = 0;
    q.getHsvF(&h, &s, &v);
    // The value stays between 0.3 and 1, so the result is not black: 0.5 in round 1 becomes 0.8 *
    // 0.7 + 0.3 = 0.86.
    if (h < 0 || s < 0.15f) {
        // A grey has no hue to turn: lighter or darker instead.
        v = static_cast<float>(std::fmod(v + 0.3 * round, 1.0) * 0.7 + 0.3);
    } else {
        h = static_cast<float>(std::fmod(h + 0.37 * round, 1.0));
    }
    q = QColor::fromHsvF(h < 0 ? 0 : h, s, v);
    // An OLE colour holds red in the lowest byte, then green, then blue.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(q.red()) | (static_cast<std::uint32_t>(q.green()) << 8)
                                     | (static_cast<std::uint32_t>(q.blue()) << 16));
}

int channelLineStyle(const trends::PlotSettings& look, int channel)
{
    return look.lineStyles[static_cast<std::size_t>(std::max(channel, 0) % trends::kPageLines)];
}

trends::CDynaPlot::LineInfo lineInfo(const core::ChannelRecord& r)
{
    return {QString::fromStdString(r.name), QString::fromStdString(r.unit), r.scaleLow, r.scaleHigh, r.decimals};
}

// Look and line map are const and set here once, so a change of the settings shows only on a page
// made afterwards.
GraphPageFrame::GraphPageFrame(const shell::PageContext& ctx, bool discrete, const GraphPageShape& shape,
                               QWidget* parent)
    : QWidget(parent)
    , m_table(ctx.table)
    , m_clock(ctx.clock)
    , m_discrete(discrete)
    , m_shape(shape)
    , m_map(pageChannels(ctx.positions))
    , m_look(trends::readPlotSettings(ctx.settings))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(40, 40, 44));
    setPalette(pal);

    m_plot = new CDynaPlot(this);
    m_header = new QLabel(this);
    // The header lies over the plot; mouse events must pass through it to reach the cursor
    // beneath.
    m_header->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette hp = m_header->palette();
    hp.setColor(QPalette::WindowText, QColor(235, 235, 160));
    m_header->setPalette(hp);
    m_blocks = new trends::TrendBlocks(this, discrete, shape.blocks);
    // Keys reach the plot as soon as the page is shown.
    setFocusProxy(m_plot);

    // The header is written before the page is told, so that onCursorMoved() can read it or
    // replace it with setHeaderText().
    connect(m_plot, &CDynaPlot::cursorMoved, this, [this](double x, double) {
        m_header->setText(QString::fromStdString(trends::cursorHeaderText(trends::fromOleDate(x))));
        onCursorMoved(x);
    });
    connect(m_plot, &CDynaPlot::keyPressed, this, [this](int code) { onKey(code); });
    connect(m_blocks, &trends::TrendBlocks::clicked, this, &GraphPageFrame::toggleLine);
    connect(m_blocks, &trends::TrendBlocks::selected, this, &GraphPageFrame::selectLine);
}

QString GraphPageFrame::headerText() const
{
    return m_header->text();
}

void GraphPageFrame::setHeaderText(const QString& text)
{
    m_header->setText(text);
}

double GraphPageFrame::now() const
{
    return trends::toOleDate(m_clock.now());
}

void GraphPageFrame::applyLook(const std::vector<trends::KeyBinding>& keys, const trends::ValueRange& range)
{
    for (const trends::KeyBinding& b : keys)
        m_plot->bindKey(trends::kKeyDownMessage, b.key, b.action);
    m_plot->setBackgroundColour(m_look.background);
    m_plot->setElementColour(CDynaPlot::CursorElement, m_look.cursor);
    for (int e : {3, 1, 2, 0})
        m_plot->setElementColour(e, m_look.grid);
    m_plot->setElementStyle(CDynaPlot::TimeGrid, m_look.gridStyle);
    m_plot->setElementStyle(CDynaPlot::ValueGrid, m_look.gridStyle);
    setValueRange(range);
}

void GraphPageFrame::setValueRange(const trends::ValueRange& range)
{
    m_plot->setValueMin(range.low);
    m_plot->setValueMax(range.high);
}

// The place k must be a used one: its channel is looked up without a test for -1.
int GraphPageFrame::addBlockLine(int k, double x0, double dx, const double* data, int n)
{
    const int channel = m_map.channel(k);
    const core::ChannelRecord& r = m_table.at(channel);
    const int line = m_plot->addLine(QString::fromStdString(r.code), x0, dx, data, n);
    m_plot->setLineColour(line, channelColour(m_look, channel));
    m_plot->setLineStyle(line, channelLineStyle(m_look, channel));
    if (m_discrete) {
        m_plot->setLineMode(line, CDynaPlot::DiscreteMode);
        m_plot->setLineBase(line, 2.0 * k);
    }
    return line;
}

// On a discrete page the lines must have been added before this call, since the band labels take
// their names from the plot.
void GraphPageFrame::showBlocks()
{
    m_plot->setLegendShown(true);
    for (int k = 0; k < trends::kPageLines; ++k) {
        if (!m_map.used(k)) {
            m_blocks->hide(k);
            continue;
        }
        const core::ChannelRecord& r = m_table.at(m_map.channel(k));
        m_blocks->setUp(k, r.code, trends::colourFromOle(channelColour(m_look, m_map.channel(k))), r.decimals, r.unit);
        if (!m_discrete)
            m_blocks->setMarks(k, {});
    }
    if (m_discrete)
        for (int j = 0; j < m_map.lineCount(); ++j)
            m_plot->addValueLabel(m_plot->lineName(j), 2.0 * m_map.block(j));
    m_plot->setCursorStyle(CDynaPlot::VerticalCursor);
    m_plot->setCursorSnap(false);
    m_plot->setCursorEnabled(true);
}

void GraphPageFrame::resizeToDesign()
{
    resize(static_cast<int>(m_shape.width * kUnitX), static_cast<int>(m_shape.height * kUnitY));
}

void GraphPageFrame::toggleLine(int k)
{
    const int line = m_map.plotLine(k);
    if (line < 0)
        return;
    // The plot holds the state; the block is lit from the same value, so the two agree.
    const bool visible = !m_plot->lineVisible(line);
    m_plot->setLineVisible(line, visible);
    m_blocks->setLit(k, visible);
}

void GraphPageFrame::selectLine(int k)
{
    const int line = m_map.plotLine(k);
    if (line < 0)
        return;
    // Selecting the selected block again clears the selection, in the plot and in the blocks
    // alike.
    const bool again = m_blocks->selectedBlock() == k;
    m_plot->selectLine(again ? -1 : line);
    m_blocks->setSelected(again ? -1 : k);
}

void GraphPageFrame::placeControls(double, double) {}

void GraphPageFrame::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The scale is worked out anew from the design size, so rounding does not build up over many
    // resizes. The shape's width and height must not be 0.
    const double sx = width() / static_cast<double>(m_shape.width);
    const double sy = height() / static_cast<double>(m_shape.height);
    m_plot->setGeometry(0, 0, width(), static_cast<int>(m_shape.plotHeight * sy));
    QFont f = m_header->font();
    // At 1.625 pixels per unit the text is 16 pixels high; on a small page it stops shrinking at
    // 10.
    f.setPixelSize(std::max(10, static_cast<int>(10 * sy)));
    f.setBold(true);
    m_header->setFont(f);
    m_header->setGeometry(static_cast<int>(60 * sx), 0, static_cast<int>(560 * sx), static_cast<int>(15 * sy));
    m_header->raise();
    m_blocks->place(sx, sy);
    placeControls(sx, sy);
}

} // namespace pages
