/*
 * Paints a seven-segment digit as seven hexagons and a round point, lit or unlit according to a
 * bit mask. The two paint functions hold no state, so a caller can pass its own painter, rectangle
 * and colours. The widget keeps just the mask: a new one schedules a repaint, and the paint event
 * draws the window first and the cell over it.
 */
#include "indicators/ci_seven_segment_character_x.h"

#include "indicators/indicator_palette.h"
#include "indicators/seven_segment.h"

#include <QPainter>
#include <QPolygonF>

namespace indicators {

namespace {

// A segment as a long hexagon between two points, thickness t.
QPolygonF segment(QPointF from, QPointF to, qreal t)
{
    // The points lie on the centre line and h is half the thickness. From (0,0) to (10,0) with t =
    // 2 the shoulders sit at x = 1 and x = 9, one unit above and below. Only horizontal and
    // vertical segments work, and `from` must be the left or upper end.
    const qreal h = t / 2;
    if (qFuzzyCompare(from.y(), to.y())) {
        return QPolygonF({from, {from.x() + h, from.y() - h}, {to.x() - h, to.y() - h}, to,
            {to.x() - h, to.y() + h}, {from.x() + h, from.y() + h}});
    }
    return QPolygonF({from, {from.x() + h, from.y() + h}, {to.x() + h, to.y() - h}, to, {to.x() - h, to.y() - h},
        {from.x() - h, from.y() + h}});
}

} // namespace

void paintDisplayWindow(QPainter& p, const QRectF& r)
{
    const qreal radius = qMin<qreal>(4, r.height() * 0.1);
    p.setPen(QPen(QColor(palette::kDisplayEdge), 1));
    p.setBrush(QColor(palette::kDisplayWindow));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void paintSegmentCell(QPainter& p, const QRectF& cell, std::uint8_t segments, bool point, const QColor& on,
    const QColor& off)
{
    // The digit takes the left part of the cell, the point the right.
    const qreal digitWidth = cell.width() * 0.8;
    // A 24 by 40 widget gives a cell of 18 by 32, so digitWidth is 14.4 and t = min(2.88, 3.52) =
    // 2.88. The floor of 1.2 keeps tiny cells readable.
    const qreal t = qMax<qreal>(1.2, qMin(digitWidth * 0.2, cell.height() * 0.11));
    const qreal gap = t * 0.18;
    const qreal left = cell.left() + t / 2 + t * 0.25;
    const qreal right = cell.left() + digitWidth - t / 2;
    const qreal top = cell.top() + t / 2;
    const qreal bottom = cell.bottom() - t / 2;
    const qreal middle = (top + bottom) / 2;

    const std::array<QPolygonF, 7> shapes{
        segment({left + gap, top}, {right - gap, top}, t),          // a
        segment({right, top + gap}, {right, middle - gap}, t),      // b
        segment({right, middle + gap}, {right, bottom - gap}, t),   // c
        segment({left + gap, bottom}, {right - gap, bottom}, t),    // d
        segment({left, middle + gap}, {left, bottom - gap}, t),     // e
        segment({left, top + gap}, {left, middle - gap}, t),        // f
        segment({left + gap, middle}, {right - gap, middle}, t),    // g
    };

    // A slight forward lean, as on a panel meter.
    p.save();
    // Shearing about the centre keeps the cell in place: a point 10 units above it moves 0.6 to
    // the right, one below it to the left.
    const QPointF centre = cell.center();
    p.translate(centre);
    p.shear(-0.06, 0);
    p.translate(-centre);
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // Bit i colours shapes[i], so the order of the array is the meaning of the mask.
        p.setBrush((segments >> i) & 1 ? on : off);
        p.drawPolygon(shapes[i]);
    }
    const qreal dot = t * 1.05;
    p.setBrush(point ? on : off);
    p.drawEllipse(QRectF(cell.left() + digitWidth + (cell.width() - digitWidth - dot) / 2, bottom - dot / 2, dot, dot));
    p.restore();
}

CiSevenSegmentCharacterX::CiSevenSegmentCharacterX(QWidget* parent)
    : QWidget(parent)
{
}

void CiSevenSegmentCharacterX::setSegments(int mask)
{
    const auto m = static_cast<std::uint8_t>(mask & kSegmentMaskAll);
    // Comparing after masking means that ignored bits alone cause no repaint.
    if (m == m_segments)
        return;
    m_segments = m;
    update();
}

void CiSevenSegmentCharacterX::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    paintDisplayWindow(p, r);
    const qreal pad = qMax<qreal>(2, r.height() * 0.1);
    paintSegmentCell(p, r.adjusted(pad, pad, -pad * 0.5, -pad), m_segments, false, QColor(palette::kSegmentOn),
        QColor(palette::kSegmentOff));
}

} // namespace indicators
