/*
 * Draws a value as a row of lit and unlit segments, filling upwards or to the right. The scale
 * ends, the position and the widget's size together give a lit count, and painting works from that
 * count, not from the value. The setters store their input and ask for a repaint only if the count
 * or the colour has changed, so frequent refreshes with steady values cost little.
 */
#include "indicators/ci_led_bar_x.h"

#include "indicators/indicator_palette.h"

#include <QPainter>

#include <cmath>

namespace indicators {

namespace {
constexpr qreal kSegmentPitch = 6; // pixels per segment along the bar
} // namespace

CiLedBarX::CiLedBarX(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent)
    , m_orientation(orientation)
    , m_colour(0, 255, 0)
{
}

QRectF CiLedBarX::trackRect() const
{
    // The bar block lines its gauges up with this rectangle, so a change of the bezel moves their
    // scales too.
    const qreal bezel = 2;
    return QRectF(rect()).adjusted(bezel, bezel, -bezel, -bezel);
}

int CiLedBarX::segmentCount() const
{
    const QRectF t = trackRect();
    const qreal length = m_orientation == Qt::Vertical ? t.height() : t.width();
    // A track of 151 pixels gives 25 segments; a very short one still gets 5 and a very long one
    // no more than 200.
    return qBound(5, static_cast<int>(length / kSegmentPitch), 200);
}

int CiLedBarX::litSegments() const
{
    const double span = m_high - m_low;
    // An empty scale would divide by zero, and NaN or infinity has no place on it; both leave the
    // bar dark. A falling scale works: 250 on 1000 to 0 is -750 / -1000 = 0.75.
    if (span == 0 || !std::isfinite(m_position))
        return 0;
    const double fraction = std::clamp((m_position - m_low) / span, 0.0, 1.0);
    return static_cast<int>(std::lround(fraction * segmentCount()));
}

void CiLedBarX::refreshLit()
{
    // Repaint only when the lit length changes; a new value inside the same
    // segment shows nothing new.
    const int lit = litSegments();
    if (lit == m_lit)
        return;
    m_lit = lit;
    update();
}

void CiLedBarX::setBarColour(const QColor& colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void CiLedBarX::setPosition(double value)
{
    m_position = value;
    refreshLit();
}

void CiLedBarX::setScaleHigh(double high)
{
    m_high = high;
    refreshLit();
}

void CiLedBarX::setScaleLow(double low)
{
    m_low = low;
    refreshLit();
}

void CiLedBarX::resizeEvent(QResizeEvent*)
{
    // Only the remembered count is brought up to date, since Qt repaints after a resize; a stale
    // count would mislead the next refreshLit().
    m_lit = litSegments();
}

void CiLedBarX::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(palette::kBlockEdgeDark), 1));
    p.setBrush(QColor(palette::kBarTrack));
    p.drawRoundedRect(outer, 2, 2);

    const QRectF track = trackRect();
    const int count = segmentCount();
    const int lit = litSegments();
    const bool vertical = m_orientation == Qt::Vertical;
    const qreal length = vertical ? track.height() : track.width();
    // The pitch is worked out afresh from the whole count, so the segments fill the track exactly:
    // 151 / 25 = 6.04 pixels.
    const qreal pitch = length / count;
    const qreal gap = qMax<qreal>(1, pitch * 0.28);
    const QColor off = QColor::fromHsv(m_colour.hsvHue(), m_colour.hsvSaturation() / 2, 48);
    const QColor on = m_colour;
    const QColor onLight = m_colour.lighter(135);

    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        QRectF seg;
        // Segment 0 lies at the bottom or at the left, and half the gap is left on either side of
        // each segment.
        if (vertical)
            seg = QRectF(track.left(), track.bottom() - (i + 1) * pitch + gap / 2, track.width(), pitch - gap);
        else
            seg = QRectF(track.left() + i * pitch + gap / 2, track.top(), pitch - gap, track.height());
        if (i < lit) {
            // A lighter core along the middle of each lit segment.
            QLinearGradient g(vertical ? seg.topLeft() : seg.topLeft(), vertical ? seg.topRight() : seg.bottomLeft());
            g.setColorAt(0, on);
            g.setColorAt(0.5, onLight);
            g.setColorAt(1, on);
            p.setBrush(g);
        } else {
            p.setBrush(off);
        }
        p.drawRect(seg);
    }
}

} // namespace indicators
