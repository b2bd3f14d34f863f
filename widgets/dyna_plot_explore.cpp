// CDynaPlot, exploring with the mouse: wheel zoom, drag pan, the hover
// read-out, the legend and the engineering axis of the selected curve.
#include "widgets/dyna_plot.h"

#include "widgets/ole_date.h"
#include "widgets/graph_logic.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace trends {

namespace {

// A drag shorter than this is a click.
constexpr double kDragPixels = 4;
// Zoom per wheel step, and how narrow and how wide the window may become.
constexpr double kWheelStepFactor = 0.8;
constexpr double kNarrowest = 10 * kOneSecond;
constexpr double kWidest = 7.0;

QString timeText(double x)
{
    const platform::LocalDateTime t = fromOleDate(x);
    return QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

} // namespace

void CDynaPlot::setLineInfo(int index, const LineInfo& info)
{
    Line* l = line(index);
    if (l == nullptr)
        return;
    l->info = info;
    QString legendText = l->name;
    if (!info.fullName.isEmpty())
        legendText += QStringLiteral(" — ") + info.fullName;
    if (!info.unit.isEmpty())
        legendText += QStringLiteral(", ") + info.unit;
    l->graph->setName(legendText);
    if (index == m_selected)
        updateRightAxis();
    queueReplot();
}

void CDynaPlot::setLegendShown(bool on)
{
    legend->setVisible(on);
    queueReplot();
}

void CDynaPlot::zoomTime(double aroundX, double factor)
{
    const double width = std::fabs(m_timeEnd - m_timeStart);
    if (!(factor > 0) || width <= 0)
        return;
    const double newWidth = std::clamp(width * factor, kNarrowest, kWidest);
    const double f = newWidth / width;
    setTimeWindow(aroundX - (aroundX - m_timeStart) * f, aroundX + (m_timeEnd - aroundX) * f);
    emit viewChanged();
}

void CDynaPlot::panTime(double days)
{
    setTimeWindow(m_timeStart + days, m_timeEnd + days);
    emit viewChanged();
}

QString CDynaPlot::readOutAt(double x) const
{
    QStringList rows{timeText(x)};
    for (const Line& l : m_lines) {
        if (!l.graph->visible() || l.dx <= 0)
            continue;
        // The entry whose slot holds x, as the cursor read-outs count slots.
        const double at = (x - l.x0) / l.dx;
        const double i = std::floor(at + 1e-6);
        double v = std::numeric_limits<double>::quiet_NaN();
        if (i >= 0 && i < static_cast<double>(l.data.size()))
            v = l.data[static_cast<std::size_t>(i)];
        QString value;
        if (std::isnan(v))
            value = QStringLiteral("—");
        else if (l.mode == DiscreteMode)
            value = std::trunc(v) != 0.0 ? QStringLiteral("On") : QStringLiteral("OFF");
        else
            value = QString::number(valueFromPercent(l.info.scaleLow, l.info.scaleHigh, v), 'f',
                std::clamp(l.info.decimals, 0, 6));
        QString row = l.name + QStringLiteral("  ") + value;
        if (l.mode != DiscreteMode && !std::isnan(v) && !l.info.unit.isEmpty())
            row += QStringLiteral(" ") + l.info.unit;
        rows << row;
    }
    return rows.join(QLatin1Char('\n'));
}

QString CDynaPlot::hoverText() const
{
    return m_hover->visible() ? m_hover->text() : QString();
}

void CDynaPlot::showHover(const QPointF& at)
{
    const QRect area = axisRect()->rect();
    if (!area.contains(at.toPoint())) {
        hideHover();
        return;
    }
    m_hover->setText(readOutAt(timeAtPixel(at.x())));
    // Beside the pointer, on the side with room for it.
    const QFontMetrics fm(m_hover->font());
    const QSize box = fm.size(0, m_hover->text()) + QSize(14, 10);
    double x = at.x() + 14;
    if (x + box.width() > area.right())
        x = at.x() - 14 - box.width();
    x = std::max(x, static_cast<double>(area.left()));
    double y = at.y() + 14;
    // Never over the legend: below it when they would meet.
    const QRect legendArea = legend->visible() ? legend->outerRect() : QRect();
    if (legendArea.intersects(QRect(static_cast<int>(x), static_cast<int>(y), box.width(), box.height())))
        y = legendArea.bottom() + 6;
    y = std::clamp(y, static_cast<double>(area.top()), static_cast<double>(std::max(area.top(), area.bottom() - box.height())));
    m_hover->position->setCoords(x, y);
    m_hover->setVisible(true);
    // On a layer of its own from now on, that repaints alone as the pointer moves.
    setOverlayBuffered(true);
    m_hover->layer()->replot();
}

void CDynaPlot::hideHover()
{
    if (!m_hover->visible())
        return;
    m_hover->setVisible(false);
    setOverlayBuffered(false);
    m_hover->layer()->replot();
}

void CDynaPlot::selectLine(int index)
{
    const int previous = m_selected;
    m_selected = line(index) ? index : -1;
    if (Line* l = line(previous))
        applyPen(*l);
    if (Line* l = line(m_selected))
        applyPen(*l);
    updateRightAxis();
}

void CDynaPlot::updateRightAxis()
{
    const Line* l = line(m_selected);
    const bool shown = l && l->mode != DiscreteMode && l->info.scaleLow != l->info.scaleHigh;
    yAxis2->setVisible(shown);
    if (!shown) {
        queueReplot();
        return;
    }
    // The same heights as the percent axis, read in the channel's units.
    const QCPRange p = yAxis->range();
    const double a = valueFromPercent(l->info.scaleLow, l->info.scaleHigh, p.lower);
    const double b = valueFromPercent(l->info.scaleLow, l->info.scaleHigh, p.upper);
    yAxis2->setRangeReversed(a > b);
    yAxis2->setRange(QCPRange(std::min(a, b), std::max(a, b)));
    yAxis2->setLabel(l->info.unit.isEmpty() ? l->name : l->name + QStringLiteral(", ") + l->info.unit);
    const QColor c = l->graph->pen().color();
    yAxis2->setLabelColor(c);
    yAxis2->setTickLabelColor(c);
    queueReplot();
}

void CDynaPlot::mousePressEvent(QMouseEvent* e)
{
    QCustomPlot::mousePressEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    m_pressed = true;
    m_panning = false;
    m_pressAt = e->position();
    m_pressStart = m_timeStart;
    m_pressEnd = m_timeEnd;
}

void CDynaPlot::mouseMoveEvent(QMouseEvent* e)
{
    QCustomPlot::mouseMoveEvent(e);
    if (!m_pressed || !e->buttons().testFlag(Qt::LeftButton)) {
        showHover(e->position());
        return;
    }
    if (!m_panning && std::fabs(e->position().x() - m_pressAt.x()) < kDragPixels)
        return;
    // The time under the grabbed point follows the pointer: the window moves
    // by the dragged share of its width.
    m_panning = true;
    hideHover();
    const double shift = (m_pressAt.x() - e->position().x()) / std::max(axisRect()->width(), 1)
        * std::fabs(m_pressEnd - m_pressStart);
    if (m_pressStart + shift != m_timeStart) {
        setTimeWindow(m_pressStart + shift, m_pressEnd + shift);
        emit viewChanged();
    }
}

void CDynaPlot::mouseReleaseEvent(QMouseEvent* e)
{
    QCustomPlot::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || !m_pressed)
        return;
    const bool dragged = m_panning;
    m_pressed = m_panning = false;
    // Only a click places the cursor: a drag moves the window and leaves the
    // cursor, and with it the read-outs, where they were.
    if (dragged)
        return;
    if (axisRect()->rect().contains(m_pressAt.toPoint()))
        moveCursorByUser(timeAtPixel(m_pressAt.x()));
    emit clicked();
}

void CDynaPlot::mouseDoubleClickEvent(QMouseEvent* e)
{
    QCustomPlot::mouseDoubleClickEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    emit doubleClicked();
    // The window has moved under the pointer: the read-out speaks of the new one at once.
    showHover(e->position());
}

void CDynaPlot::wheelEvent(QWheelEvent* e)
{
    QCustomPlot::wheelEvent(e);
    const double steps = e->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    e->accept();
    zoomTime(timeAtPixel(e->position().x()), std::pow(kWheelStepFactor, steps));
    showHover(e->position());
}

void CDynaPlot::leaveEvent(QEvent* e)
{
    QCustomPlot::leaveEvent(e);
    hideHover();
}

} // namespace trends
