/*
 * Plots lines of evenly spaced points over a time axis, using QCustomPlot for the drawing. Callers
 * give times as automation dates, in days, which are converted to axis seconds on the way in and
 * back on the way out. Setters mostly change state and queue a replot; just before it is drawn,
 * preparePoints() picks, for lines whose data, time range or width changed, the points worth
 * drawing. The cursor goes through moveCursor() and placeCursor(), and key presses become numeric
 * codes that are looked up as actions.
 */
#include "widgets/dyna_plot.h"

#include "widgets/line_thinning.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

namespace trends {

namespace {

// Automation date 25569 is 1 January 1970. The axis counts seconds from there
// and is labelled as UTC, so that its labels read the local time of the
// automation dates unchanged.
constexpr double kUnixEpochOle = 25569.0;

// Days become seconds: 25569.5, noon on 1 January 1970, gives 43200. oleFromAxis() is the exact
// inverse, and the two must change together.
double axisFromOle(double ole) { return (ole - kUnixEpochOle) * 86400.0; }
double oleFromAxis(double x) { return x / 86400.0 + kUnixEpochOle; }

Qt::PenStyle penStyle(int style)
{
    switch (style) {
    case 0: return Qt::SolidLine;
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    default: return Qt::DashDotDotLine;
    }
}

QPen thinPen(const QColor& c, Qt::PenStyle style = Qt::SolidLine)
{
    // One pixel: wider pens make the raster engine many times slower.
    QPen pen(c, 1, style);
    // A cosmetic pen keeps its width in device pixels whatever the painter's scale, which is why
    // applyPen() multiplies by the screen density itself.
    pen.setCosmetic(true);
    return pen;
}

// Date-time ticks in whole minutes whenever the labels show no seconds: the
// stock steps of 2.5 s and 2.5 min would label 16:22:30 as "16:22".
class TimeTicker final : public QCPAxisTickerDateTime {
protected:
    double getTickStep(const QCPRange& range) override
    {
        const double step = QCPAxisTickerDateTime::getTickStep(range);
        if (step == 2.5)
            return 2;
        if (step == 2.5 * 60)
            return 2 * 60;
        return step;
    }
};

// The plot's layers are painted into images of the format the raster engine
// blends fastest, premultiplied alpha. A pixmap may be plain ARGB (it is on
// the offscreen platform), which makes every line and every copy onto the
// widget slower; the picture is the same.
class ImagePaintBuffer final : public QCPAbstractPaintBuffer {
public:
    ImagePaintBuffer(const QSize& size, double ratio) : QCPAbstractPaintBuffer(size, ratio)
    {
        // The base constructor cannot reach this override, so the image has to be allocated here;
        // the qualified name makes plain that no later override is called.
        ImagePaintBuffer::reallocateBuffer();
    }
    QCPPainter* startPainting() override { return new QCPPainter(&m_image); }
    void draw(QCPPainter* painter) const override
    {
        if (painter != nullptr && painter->isActive())
            painter->drawImage(0, 0, m_image);
    }
    void clear(const QColor& colour) override { m_image.fill(colour); }

protected:
    void reallocateBuffer() override
    {
        // A new image holds no picture yet, so the buffer is marked for repainting. Its size is in
        // device pixels, and the ratio set on the image lets painters go on using widget
        // coordinates.
        setInvalidated();
        m_image = QImage(mSize * mDevicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(mDevicePixelRatio);
    }

private:
    QImage m_image;
};

QColor readableOn(const QColor& background)
{
    return background.lightnessF() < 0.5 ? QColor(230, 230, 230) : QColor(20, 20, 20);
}

} // namespace

QColor colourFromOle(std::int32_t ole)
{
    // Red sits in the lowest byte and blue in the third, the reverse of the usual RGB order:
    // 0x0000FF is red and 0xFF0000 is blue. The top byte is ignored.
    const auto v = static_cast<std::uint32_t>(ole);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

int linePixels(double devicePixelRatio, double logicalDpi)
{
    // Combines both ways a system reports density, each counted as at least normal. A ratio of 1.5
    // at 96 dpi gives 1.5 and rounds to 2 pixels; a ratio of 1.25 stays at 1.
    const double scale = std::max(devicePixelRatio, 1.0) * std::max(logicalDpi, 96.0) / 96.0;
    return std::max(1, static_cast<int>(std::lround(scale)));
}

// Translates Qt keys to Windows virtual key codes, which is what bindKey() and keyPressed() deal
// in. The keypad has codes of its own: 5 in the top row gives 53, on the keypad 101. Keys without
// an entry give 0, which keyPressEvent() takes as not handled here.
int virtualKeyCode(const QKeyEvent& e)
{
    const int k = e.key();
    const bool pad = e.modifiers().testFlag(Qt::KeypadModifier);
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return (pad ? 96 : 48) + (k - Qt::Key_0);
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return 65 + (k - Qt::Key_A);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return 112 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Asterisk: return pad ? 106 : 0;
    case Qt::Key_Plus: return pad ? 107 : 187;
    case Qt::Key_Comma: return pad ? 108 : 188;
    case Qt::Key_Minus: return pad ? 109 : 189;
    case Qt::Key_Period: return pad ? 110 : 190;
    case Qt::Key_Slash: return pad ? 111 : 191;
    case Qt::Key_Equal: return 187;
    default: return 0;
    }
}

CDynaPlot::CDynaPlot(QWidget* parent) : QCustomPlot(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setNotAntialiasedElements(QCP::aePlottables | QCP::aeGrid | QCP::aeItems | QCP::aeAxes);
    setPlottingHint(QCP::phCacheLabels, true);

    m_timeTicker.reset(new TimeTicker);
    m_timeTicker->setTimeZone(QTimeZone::utc());
    m_timeTicker->setTickCount(8);
    xAxis->setTicker(m_timeTicker);
    for (QCPAxis* a : {xAxis, yAxis}) {
        a->grid()->setSubGridVisible(true);
        a->grid()->setZeroLinePen(Qt::NoPen);
    }
    // Connected before setTimeWindow() is called below, so that the first window already chooses
    // its label format.
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] { updateTimeFormat(); });

    // Both cursor lines must exist before setElementColour() and placeCursor() run further down,
    // since these use them without a check.
    m_cursorV = new QCPItemStraightLine(this);
    m_cursorH = new QCPItemStraightLine(this);
    m_cursorV->setSelectable(false);
    m_cursorH->setSelectable(false);

    setBackgroundColour(0);
    setElementColour(TimeGrid, 0x505050);
    setElementColour(ValueGrid, 0x505050);
    setElementColour(TimeSubGrid, 0x303030);
    setElementColour(ValueSubGrid, 0x303030);
    setElementColour(CursorElement, 0xC0C0C0);

    yAxis->setRange(-5, 105);
    const QDateTime local = QDateTime::currentDateTime();
    // Automation dates count days from 30 December 1899, with the time of day as the fraction, so
    // noon ends in .5. The local clock is used, and the first window reaches half an hour to each
    // side of it.
    const double now = QDate(1899, 12, 30).daysTo(local.date()) + local.time().msecsSinceStartOfDay() / 86400000.0;
    setTimeWindow(now - 1.0 / 48, now + 1.0 / 48);
    m_cursorX = now;
    placeCursor();

    // The engineering scale of the selected curve, and the hover read-out.
    yAxis2->setVisible(false);
    yAxis2->grid()->setVisible(false);
    connect(yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] { updateRightAxis(); });
    m_hover = new QCPItemText(this);
    m_hover->setSelectable(false);
    m_hover->setClipToAxisRect(false);
    m_hover->position->setType(QCPItemPosition::ptAbsolute);
    m_hover->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_hover->setTextAlignment(Qt::AlignLeft);
    m_hover->setPadding(QMargins(6, 4, 6, 4));
    m_hover->setBrush(QColor(20, 20, 24, 225));
    m_hover->setPen(QPen(QColor(150, 150, 150)));
    m_hover->setColor(QColor(235, 235, 235));
    m_hover->setVisible(false);
    // Over the lines, on a layer of its own that repaints alone as the pointer moves.
    m_hover->setLayer(QStringLiteral("overlay"));
    setMouseTracking(true);
    legend->setVisible(false);
    legend->setBrush(QColor(20, 20, 24, 200));
    legend->setBorderPen(QPen(QColor(110, 110, 110)));
    legend->setTextColor(QColor(225, 225, 225));
    axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);

    // While the read-out is hidden the overlay is painted with the rest, into
    // one buffer: a second would only be cleared and copied onto the widget
    // empty. While it shows, the overlay has a buffer of its own (see
    // setOverlayBuffered).
    m_hover->layer()->setMode(QCPLayer::lmLogical);
    // Putting an ImagePaintBuffer in the list beforehand makes the plot paint into it instead of
    // creating a buffer of its standard kind.
    mPaintBuffers.append(newPaintBuffer());

    // Points are picked at the last moment, so several changes made before one replot cost a
    // single pass over the data.
    connect(this, &QCustomPlot::beforeReplot, this, &CDynaPlot::preparePoints);
    connect(&m_tick, &QTimer::timeout, this, &CDynaPlot::ticked);
    m_tick.setInterval(1000);
}

QSharedPointer<QCPAbstractPaintBuffer> CDynaPlot::newPaintBuffer() const
{
    return QSharedPointer<QCPAbstractPaintBuffer>(new ImagePaintBuffer(viewport().size(), bufferDevicePixelRatio()));
}

void CDynaPlot::setOverlayBuffered(bool on)
{
    QCPLayer* overlay = m_hover->layer();
    // Nothing to do when the mode already fits; otherwise a second ImagePaintBuffer is added
    // first, so that the plot finds it when it hands buffers to the layers.
    if ((overlay->mode() == QCPLayer::lmBuffered) == on)
        return;
    // The layers below keep the first buffer; the overlay takes the second.
    if (on && mPaintBuffers.size() < 2)
        mPaintBuffers.append(newPaintBuffer());
    overlay->setMode(on ? QCPLayer::lmBuffered : QCPLayer::lmLogical);
}

void CDynaPlot::queueReplot()
{
    replot(rpQueuedReplot);
}

void CDynaPlot::replotNow()
{
    replot(rpImmediateRefresh);
}

void CDynaPlot::applyTextColours()
{
    const QColor text = readableOn(m_background);
    for (QCPAxis* a : {xAxis, yAxis, yAxis2}) {
        a->setBasePen(thinPen(text));
        a->setTickPen(thinPen(text));
        a->setSubTickPen(thinPen(text));
        a->setTickLabelColor(text);
        a->setLabelColor(text);
    }
}

void CDynaPlot::updateTimeFormat()
{
    const double width = xAxis->range().size();
    // The range is in seconds: a window of 15 minutes shows seconds in its labels, one of an hour
    // does not.
    m_timeTicker->setDateTimeFormat(width <= 20 * 60 ? "hh:mm:ss\ndd.MM.yyyy" : "hh:mm\ndd.MM.yyyy");
}

void CDynaPlot::setBackgroundColour(std::int32_t ole)
{
    m_background = colourFromOle(ole);
    // The widget's background fills the axis rectangle too; a second fill there would only cost time.
    setBackground(QBrush(m_background));
    applyTextColours();
    queueReplot();
}

void CDynaPlot::setElementColour(int element, std::int32_t ole)
{
    // The element also indexes m_elementColours, so numbers outside the range must be turned away
    // before the store below.
    if (element < 0 || element > CursorElement)
        return;
    const QColor c = colourFromOle(ole);
    m_elementColours[element] = c;
    switch (element) {
    case TimeGrid:
    case ValueGrid: {
        QCPGrid* grid = (element == TimeGrid ? xAxis : yAxis)->grid();
        // The present line style is carried over, so a new colour does not undo setElementStyle()
        // on a main grid.
        grid->setPen(thinPen(c, grid->pen().style()));
        break;
    }
    case TimeSubGrid:
    case ValueSubGrid: {
        QColor faint = c;
        // Only the pen is made translucent; elementColour() still returns the colour as it was
        // set.
        faint.setAlpha(110);
        (element == TimeSubGrid ? xAxis : yAxis)->grid()->setSubGridPen(thinPen(faint, Qt::DotLine));
        break;
    }
    case CursorElement:
        m_cursorV->setPen(thinPen(c));
        m_cursorH->setPen(thinPen(c));
        break;
    default:
        break;
    }
    queueReplot();
}

void CDynaPlot::setElementStyle(int element, int style)
{
    QCPGrid* grid = nullptr;
    if (element == TimeGrid || element == TimeSubGrid)
        grid = xAxis->grid();
    else if (element == ValueGrid || element == ValueSubGrid)
        grid = yAxis->grid();
    // The cursor and unknown element numbers have no grid, so a style for them is ignored.
    if (grid == nullptr)
        return;
    const bool sub = element == TimeSubGrid || element == ValueSubGrid;
    QPen pen = sub ? grid->subGridPen() : grid->pen();
    pen.setStyle(penStyle(style));
    if (sub)
        grid->setSubGridPen(pen);
    else
        grid->setPen(pen);
    queueReplot();
}

QColor CDynaPlot::elementColour(int element) const
{
    return element >= 0 && element <= CursorElement ? m_elementColours[element] : QColor();
}

void CDynaPlot::setCursorStyle(int style)
{
    m_cursorStyle = style;
    placeCursor();
}

void CDynaPlot::setCursorSnap(bool on)
{
    m_cursorSnap = on;
}

void CDynaPlot::setCursorEnabled(bool on)
{
    m_cursorEnabled = on;
}

void CDynaPlot::placeCursor()
{
    const double x = axisFromOle(m_cursorX);
    // A straight line item runs endlessly through its two points, so any two different values at
    // the same time give a full-height vertical line, whatever the value range. The horizontal
    // line does the same with two times.
    m_cursorV->point1->setCoords(x, 0);
    m_cursorV->point2->setCoords(x, 1);
    m_cursorH->point1->setCoords(0, m_cursorY);
    m_cursorH->point2->setCoords(1, m_cursorY);
    m_cursorV->setVisible(m_cursorStyle == VerticalCursor || m_cursorStyle == CrossCursor);
    m_cursorH->setVisible(m_cursorStyle == HorizontalCursor || m_cursorStyle == CrossCursor);
    queueReplot();
}

void CDynaPlot::moveCursor(double x, double y)
{
    m_cursorX = x;
    m_cursorY = y;
    placeCursor();
    // Emitted for every move, including those made by the program and those that end where they
    // began. Handlers that call moveCursor() again must guard against a loop.
    emit cursorMoved(m_cursorX, m_cursorY);
}

double CDynaPlot::snapped(double x) const
{
    if (!m_cursorSnap)
        return x;
    // The first visible line that has points and a positive spacing decides; later lines are not
    // looked at. With x0 = 100 and dx = 0.5, x = 101.3 is 2.6 steps along, rounds to 3 and gives
    // 101.5. Beyond the data the cursor stops at the first or last point.
    for (const Line& l : m_lines) {
        if (!l.graph->visible() || l.data.empty() || l.dx <= 0)
            continue;
        const double i = std::clamp(std::round((x - l.x0) / l.dx), 0.0, static_cast<double>(l.data.size() - 1));
        return l.x0 + i * l.dx;
    }
    return x;
}

void CDynaPlot::moveCursorByUser(double x)
{
    // Disabling the cursor blocks only moves that come through here; moveCursor() called directly
    // still works and does not snap.
    if (!m_cursorEnabled)
        return;
    moveCursor(snapped(x), m_cursorY);
}

double CDynaPlot::timeStart() const { return m_timeStart; }
double CDynaPlot::timeEnd() const { return m_timeEnd; }

void CDynaPlot::setTimeStart(double ole)
{
    // Uses the other end as it was set, not as the axis shows it. A caller can thus move both ends
    // one after the other, passing through a reversed window, and still get the window asked for.
    setTimeWindow(ole, m_timeEnd);
}

void CDynaPlot::setTimeEnd(double ole)
{
    setTimeWindow(m_timeStart, ole);
}

void CDynaPlot::setTimeWindow(double start, double end)
{
    // The window is kept as set, even with its ends the wrong way round or
    // equal; the axis shows it in order and at least a millisecond wide.
    m_timeStart = start;
    m_timeEnd = end;
    double lo = axisFromOle(std::min(start, end));
    double hi = axisFromOle(std::max(start, end));
    // Equal ends are widened by half a millisecond to each side, because an axis cannot show a
    // range of no width.
    if (hi - lo < 1e-3) {
        const double mid = (lo + hi) / 2;
        lo = mid - 5e-4;
        hi = mid + 5e-4;
    }
    xAxis->setRange(QCPRange(lo, hi));
    queueReplot();
}

double CDynaPlot::valueMin() const { return yAxis->range().lower; }
double CDynaPlot::valueMax() const { return yAxis->range().upper; }

void CDynaPlot::setValueMin(double v)
{
    yAxis->setRange(QCPRange(v, yAxis->range().upper));
    queueReplot();
}

void CDynaPlot::setValueMax(double v)
{
    yAxis->setRange(QCPRange(yAxis->range().lower, v));
    queueReplot();
}

void CDynaPlot::addValueLabel(const QString& text, double at)
{
    // The first label replaces the numeric ticker of the value axis; from then on its ticks are
    // the texts added here.
    if (!m_valueLabels) {
        m_valueLabels.reset(new QCPAxisTickerText);
        yAxis->setTicker(m_valueLabels);
    }
    m_valueLabels->addTick(at, text);
    queueReplot();
}

void CDynaPlot::bindKey(int message, int keyCode, int action)
{
    // Bindings for any other message number are dropped silently.
    if (message != 256)
        return;
    m_keyActions.insert(keyCode, action);
}

CDynaPlot::Line* CDynaPlot::line(int index)
{
    // Null for an index out of range, which callers must check. The pointer goes stale when
    // addLine() grows m_lines, so it must not be kept.
    return index >= 0 && index < lineCount() ? &m_lines[static_cast<std::size_t>(index)] : nullptr;
}

const CDynaPlot::Line* CDynaPlot::line(int index) const
{
    return index >= 0 && index < lineCount() ? &m_lines[static_cast<std::size_t>(index)] : nullptr;
}

void CDynaPlot::markPointsChanged(Line& l)
{
    // The points themselves are not touched here; the flag makes preparePoints() pick them anew
    // before the next drawing.
    l.dirty = true;
    l.graph->setLineStyle(l.mode == DiscreteMode ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
    queueReplot();
}

double CDynaPlot::Line::drawn(std::size_t i) const
{
    const double v = data[i];
    // NaN is passed through so that a missing value leaves a gap in a discrete line as well; other
    // values become an on/off level standing on the line's base.
    if (mode != DiscreteMode || std::isnan(v))
        return v;
    return base + onOff(v);
}

void CDynaPlot::preparePoints()
{
    const QCPRange range = xAxis->range();
    const int width = std::max(axisRect()->width(), 1);
    for (Line& l : m_lines) {
        // Replots for a cursor move or a colour change leave range and width alone, so the points
        // picked earlier are used again.
        if (!l.dirty && l.shownRange == range && l.shownWidth == width)
            continue;
        l.dirty = false;
        l.shownRange = range;
        l.shownWidth = width;
        fillPoints(l, range, width);
    }
}

void CDynaPlot::fillPoints(Line& l, const QCPRange& range, int width)
{
    const auto n = static_cast<std::int64_t>(l.data.size());
    const double k0 = axisFromOle(l.x0);
    const double dk = l.dx * 86400.0;
    const bool discrete = l.mode == DiscreteMode;
    // Points that add nothing to a solid line still move a dashed line's dashes.
    const bool solid = l.style == 0;
    // m_picked and m_points are shared by the lines and filled afresh for each one, which saves
    // allocating on every replot. Nothing may rely on their contents after this method.
    m_picked.clear();
    if (n > 0 && dk > 0) {
        const auto index = [&](double key) { return (key - k0) / dk; };
        // One extra point on each side lets the line run to the edges of the window instead of
        // ending inside. With k0 = 0, dk = 10 and a range of 25 to 61, first is 2 - 1 = 1 and last
        // is 7 + 1 = 8, both held within the data.
        const std::int64_t first = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(index(range.lower))) - 1, 0, n - 1);
        const std::int64_t last = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(index(range.upper))) + 1, 0, n - 1);
        const double perPixel = range.size() / width;
        // This is the number of points per pixel column. An hour on 800 pixels is 4.5 s per pixel:
        // points 5 s apart give 0.9 and are all taken, points 1 s apart give 4.5 and are thinned.
        if (perPixel / dk <= 2) {
            for (std::int64_t i = first; i <= last; ++i)
                m_picked.push_back(i);
        } else {
            pickColumnExtremes(l.data.data(), first, last, {k0, dk, range.lower, perPixel}, discrete, solid, m_picked);
        }
    } else {
        // Without a positive spacing a time cannot be turned into an index, so no range is cut out
        // and every point is taken.
        for (std::int64_t i = 0; i < n; ++i)
            m_picked.push_back(i);
    }
    if (discrete && solid)
        dropRepeatedSteps(l.data.data(), m_picked);
    m_points.resize(static_cast<qsizetype>(m_picked.size()));
    for (std::size_t j = 0; j < m_picked.size(); ++j) {
        const std::int64_t i = m_picked[j];
        // The time is computed from the index rather than by adding up dk, so rounding errors do
        // not build up along a long line.
        m_points[static_cast<qsizetype>(j)] = QCPGraphData(k0 + static_cast<double>(i) * dk, l.drawn(static_cast<std::size_t>(i)));
    }
    l.graph->data()->set(m_points, true);
}

int CDynaPlot::addLine(const QString& name, double x0, double dx, const double* data, int n)
{
    Line l;
    l.graph = addGraph(xAxis, yAxis);
    l.graph->setName(name);
    l.graph->setAdaptiveSampling(true);
    l.graph->setPen(thinPen(Qt::white));
    l.name = name;
    // The line has to be in m_lines before replacePoints() is called, as that looks it up by
    // index.
    m_lines.push_back(std::move(l));
    const int index = lineCount() - 1;
    replacePoints(index, x0, dx, data, n);
    return index;
}

void CDynaPlot::replacePoints(int index, double x0, double dx, const double* data, int n)
{
    Line* l = line(index);
    if (l == nullptr)
        return;
    if (data == nullptr || n < 0)
        n = 0;
    // Lets go of the line's view of the old values before the buffer is overwritten. The vector
    // from the previous copy is then reused, so regular updates of similar size need no new
    // allocation.
    l->data = {};
    std::shared_ptr<std::vector<double>> copy = std::move(l->copied);
    if (!copy)
        copy = std::make_shared<std::vector<double>>();
    copy->assign(data, data + n);
    // The shared pointer aims at the first value but owns the whole vector, so the values live as
    // long as anything still refers to them.
    replacePoints(index, x0, dx, std::shared_ptr<const double>(copy, copy->data()), n);
    // Must follow the call above, because that overload resets `copied`.
    l->copied = std::move(copy);
}

void CDynaPlot::replacePoints(int index, double x0, double dx, std::shared_ptr<const double> data, int n)
{
    Line* l = line(index);
    if (l == nullptr)
        return;
    l->x0 = x0;
    l->dx = dx;
    if (data == nullptr || n < 0)
        n = 0;
    // Takes a share in the caller's buffer instead of copying the values, so the buffer must hold
    // at least n of them.
    l->data = {std::move(data), static_cast<std::size_t>(n)};
    l->copied.reset();
    markPointsChanged(*l);
}

int CDynaPlot::pointCount(int index) const
{
    const Line* l = line(index);
    return l ? static_cast<int>(l->data.size()) : 0;
}

void CDynaPlot::applyPen(Line& l)
{
    QPen pen = thinPen(l.graph->pen().color(), penStyle(l.style));
    // As thick to the eye on a dense screen; only the selected line is wider
    // still: it is one line, not eight.
    const int width = linePixels(devicePixelRatioF(), logicalDpiX());
    // The position in m_lines is worked out from the address, so l must be an element of that
    // vector and not a copy. On a screen of ratio 2 at 96 dpi a line is 2 pixels wide and the
    // selected one 4.
    pen.setWidth(&l - m_lines.data() == m_selected ? 2 * width : width);
    l.graph->setPen(pen);
    queueReplot();
}

void CDynaPlot::applyPens()
{
    for (Line& l : m_lines)
        applyPen(l);
}

void CDynaPlot::setLineStyle(int index, int style)
{
    if (Line* l = line(index)) {
        l->style = style;
        // A dashed line keeps points that a solid one does without.
        l->dirty = true;
        applyPen(*l);
    }
}

void CDynaPlot::setLineColour(int index, std::int32_t ole)
{
    if (Line* l = line(index)) {
        // applyPen() reads the colour back from the graph's pen, so the colour goes in first;
        // style and width are then restored from the line.
        l->graph->setPen(thinPen(colourFromOle(ole)));
        applyPen(*l);
    }
}

QColor CDynaPlot::lineColour(int index) const
{
    const Line* l = line(index);
    return l ? l->graph->pen().color() : QColor();
}

bool CDynaPlot::lineVisible(int index) const
{
    const Line* l = line(index);
    return l && l->graph->visible();
}

void CDynaPlot::setLineVisible(int index, bool visible)
{
    if (Line* l = line(index)) {
        l->graph->setVisible(visible);
        queueReplot();
    }
}

QString CDynaPlot::lineName(int index) const
{
    const Line* l = line(index);
    return l ? l->name : QString();
}

void CDynaPlot::setLineMode(int index, int mode)
{
    if (Line* l = line(index)) {
        l->mode = mode;
        markPointsChanged(*l);
    }
}

void CDynaPlot::setLineBase(int index, double base)
{
    if (Line* l = line(index)) {
        l->base = base;
        // The base enters only into discrete values, so for other modes it is just remembered
        // until setLineMode() picks the points anew.
        if (l->mode == DiscreteMode)
            markPointsChanged(*l);
    }
}

double CDynaPlot::drawnValue(int index, int i) const
{
    const Line* l = line(index);
    // NaN stands for "no such point", but a point that exists may be NaN too, so callers cannot
    // tell the two apart.
    if (l == nullptr || i < 0 || static_cast<std::size_t>(i) >= l->data.size())
        return std::numeric_limits<double>::quiet_NaN();
    return l->drawn(static_cast<std::size_t>(i));
}

void CDynaPlot::setTickInterval(int ms)
{
    // At least one millisecond, since a QTimer with interval 0 fires on every pass of the event
    // loop.
    m_tick.setInterval(std::max(ms, 1));
}

void CDynaPlot::setTicking(bool on)
{
    if (on)
        m_tick.start();
    else
        m_tick.stop();
}

bool CDynaPlot::event(QEvent* e)
{
    // Tab is a key of the plot like any other, not a focus move.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // QWidget::event() would use these keys to move the focus before keyPressEvent() saw them,
        // so they are delivered directly and reported as handled.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    // Moved to a screen of another density: the lines keep their thickness to the eye.
    if (e->type() == QEvent::ScreenChangeInternal || e->type() == QEvent::Show)
        applyPens();
    return QCustomPlot::event(e);
}

void CDynaPlot::keyPressEvent(QKeyEvent* e)
{
    const int code = virtualKeyCode(*e);
    // Keys without a code go to the base class; keys that have one are accepted below even if no
    // action is bound, so they do not reach the parent widget.
    if (code == 0) {
        QCustomPlot::keyPressEvent(e);
        return;
    }
    e->accept();
    const int action = keyAction(code);
    if (action == 0)
        return;
    // These two move the window by half its width, 12 back and 14 forward: 10:00 to 11:00 becomes
    // 9:30 to 10:30 with action 12. They come before the arrow test, so an arrow key bound to
    // either moves the window, not the cursor.
    if (action == 12 || action == 14) {
        const double half = (timeEnd() - timeStart()) / 2;
        const double shift = action == 12 ? -half : half;
        setTimeWindow(timeStart() + shift, timeEnd() + shift);
    } else if (code == 37 || code == 39) {
        // A hundredth of the window, or one point with Shift.
        double step = (timeEnd() - timeStart()) / 100;
        // The first line's spacing counts here, whether or not that line is visible.
        if (e->modifiers().testFlag(Qt::ShiftModifier) && !m_lines.empty() && m_lines.front().dx > 0)
            step = m_lines.front().dx;
        // Goes through moveCursorByUser(), so the keys respect disabling and snapping.
        moveCursorByUser(m_cursorX + (code == 37 ? -step : step));
    }
    // Sent after any built-in move, so a handler sees the new window and cursor. Keys bound to no
    // action never get here.
    emit keyPressed(code);
}

double CDynaPlot::timeAtPixel(double px) const
{
    return oleFromAxis(xAxis->pixelToCoord(px));
}

} // namespace trends
