/*
 * Paints seven-segment cells and provides a widget that shows a single one. paintSegmentCell()
 * looks up a finished picture in a cache shared by all callers and has drawCell() make it on a
 * miss. The pictures already contain the window colour, so they are meant to be copied onto a
 * background filled by paintDisplayWindow().
 */
#include "widgets/ci_seven_segment_character_x.h"

#include "widgets/indicator_palette.h"
#include "widgets/seven_segment.h"

#include <QPainter>
#include <QPixmap>
#include <QHash>
#include <QPolygonF>

namespace indicators {

namespace {

// A segment as a long hexagon between two points, thickness t.
QPolygonF segment(QPointF from, QPointF to, qreal t)
{
    // The end points are the hexagon's tips, and the body reaches its full thickness h further in.
    // Equal y values mean a horizontal bar; anything else is built as a vertical one, with `from`
    // expected above `to`.
    const qreal h = t / 2;
    if (qFuzzyCompare(from.y(), to.y())) {
        return QPolygonF({from, {from.x() + h, from.y() - h}, {to.x() - h, to.y() - h}, to,
            {to.x() - h, to.y() + h}, {from.x() + h, from.y() + h}});
    }
    return QPolygonF({from, {from.x() + h, from.y() + h}, {to.x() + h, to.y() - h}, to, {to.x() - h, to.y() - h},
        {from.x() - h, from.y() + h}});
}

} // namespace

void paintDisplayWindow(QPainter& p, const QRect& r)
{
    p.fillRect(r, QColor(palette::kDisplayEdge));
    p.fillRect(r.adjusted(1, 1, -1, -1), QColor(palette::kDisplayWindow));
}

namespace {

// The picture of one cell on the window colour, size in device pixels.
QPixmap drawCell(QSize size, qreal dpr, std::uint8_t segments, bool point)
{
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(QColor(palette::kDisplayWindow));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF cell(0, 0, size.width(), size.height());

    // The digit takes the left part of the cell, the point the right.
    const qreal digitWidth = cell.width() * 0.8;
    const qreal t = qMax<qreal>(1.2, qMin(digitWidth * 0.2, cell.height() * 0.11));
    // Shortens each bar at both ends so that neighbouring tips do not touch.
    const qreal gap = t * 0.18;
    const qreal left = t / 2 + t * 0.4;
    const qreal right = digitWidth - t / 2;
    const qreal top = t / 2 + 0.5;
    const qreal bottom = cell.height() - t / 2 - 0.5;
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
    const QPointF c = cell.center();
    // Moving the origin to the centre before the shear and back afterwards leaves the middle of
    // the cell in place: the upper half leans right, the lower half left.
    p.translate(c);
    p.shear(-0.06, 0);
    p.translate(-c);
    p.setPen(Qt::NoPen);
    const QColor on(palette::kSegmentOn);
    const QColor off(palette::kSegmentOff);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // Bit i of the mask lights shapes[i], so the order of the array must match the bit order
        // of the mask.
        p.setBrush((segments >> i) & 1 ? on : off);
        p.drawPolygon(shapes[i]);
    }
    const qreal dot = t * 1.05;
    p.setBrush(point ? on : off);
    p.drawEllipse(QRectF(digitWidth + (cell.width() - digitWidth - dot) / 2, bottom - dot / 2, dot, dot));
    return pm;
}

} // namespace

void paintSegmentCell(QPainter& p, const QRect& cell, std::uint8_t segments, bool point)
{
    if (cell.isEmpty())
        return;
    const qreal dpr = p.device()->devicePixelRatioF();
    // Pictures by cell size, pixel ratio and pattern; only the GUI thread paints.
    static QHash<quint64, QPixmap> pictures;
    // Packs everything that affects the picture into one number: width from bit 40, height from
    // bit 24, the pixel ratio in hundredths from bit 8 (1.5 becomes 150), and the pattern in the
    // low byte with the point as its top bit. Anything new that changes the look of a cell must be
    // added here, or stale pictures are shown.
    const quint64 key = (quint64(cell.width()) << 40) | (quint64(cell.height()) << 24)
        | (quint64(qRound(dpr * 100)) << 8) | ((segments & kSegmentMaskAll) | (point ? 0x80u : 0u));
    auto it = pictures.constFind(key);
    if (it == pictures.constEnd()) {
        // Clearing invalidates iterators, so it has to come before the insert that sets `it` anew.
        if (pictures.size() > 4096) // sizes left behind by resizing
            pictures.clear();
        it = pictures.insert(key, drawCell(cell.size(), dpr, segments, point));
    }
    const QPixmap& pm = *it;
    p.drawPixmap(cell.topLeft(), pm);
}

CiSevenSegmentCharacterX::CiSevenSegmentCharacterX(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CiSevenSegmentCharacterX::setSegments(int mask)
{
    // Masked before the comparison, so a change in ignored bits alone does not repaint.
    const auto m = static_cast<std::uint8_t>(mask & kSegmentMaskAll);
    if (m == m_segments)
        return;
    m_segments = m;
    update();
}

void CiSevenSegmentCharacterX::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintDisplayWindow(p, rect());
    const int pad = qMax(2, height() / 10);
    // The right margin is half the others, because the last fifth of the cell holds just the
    // point.
    paintSegmentCell(p, rect().adjusted(pad, pad, -pad / 2, -pad), m_segments, false);
}

} // namespace indicators
