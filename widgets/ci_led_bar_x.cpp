/*
 * Turns a value on a scale into a whole number of lit segments and shows it from two cached
 * pictures of the full bar, one all lit and one all dark. Position and scale changes go through
 * refreshLit(), while paintEvent() renews the pictures when needed and joins them at the end of
 * the last lit segment. Counting, drawing and copying share trackRect() and segmentCount(), so the
 * join falls on a segment boundary.
 */
#include "widgets/ci_led_bar_x.h"

#include "widgets/indicator_palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRegion>

#include <cmath>

namespace indicators {

namespace {
// Segments keep their shape at any size: at least 6 pixels along the bar,
// and more on a thick bar.
constexpr qreal kMinSegmentPitch = 6;
constexpr qreal kPitchPerThickness = 0.12;
} // namespace

CiLedBarX::CiLedBarX(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent)
    , m_orientation(orientation)
    , m_colour(0, 255, 0)
{
    // Qt does not clear the background first with this attribute, so paintEvent() has to cover the
    // whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRectF CiLedBarX::trackRect() const
{
    const qreal bezel = 2;
    return QRectF(rect()).adjusted(bezel, bezel, -bezel, -bezel);
}

int CiLedBarX::segmentCount() const
{
    const QRectF t = trackRect();
    const bool vertical = m_orientation == Qt::Vertical;
    const qreal length = vertical ? t.height() : t.width();
    const qreal thickness = vertical ? t.width() : t.height();
    const qreal pitch = qMax(kMinSegmentPitch, thickness * kPitchPerThickness);
    // A vertical 24 by 204 bar has a 20 by 200 track: the pitch is 6 and 33 segments fit.
    // Thickness starts to widen the pitch above 50 pixels.
    return qBound(5, static_cast<int>(length / pitch), 200);
}

int CiLedBarX::litSegments() const
{
    const double span = m_high - m_low;
    if (span == 0 || !std::isfinite(m_position))
        return 0;
    // An inverted scale works too: low 100, high 0 and position 75 give -25 / -100 = 0.25.
    // Positions beyond either end are clamped to an empty or full bar.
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
    // An empty picture fails the size check in paintEvent(), which then redraws both pictures; the
    // dark one also depends on the colour.
    m_litPicture = {};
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
    // The resize itself brings a repaint, so only the count is brought up to date. With a stale
    // one, refreshLit() could take a later change for no change: 10 lit of 20 becomes 20 of 40,
    // and a drop back to 10 would be skipped.
    m_lit = litSegments();
}

QPixmap CiLedBarX::drawSegments(bool lit) const
{
    // Axis-aligned: segments on whole pixels without antialiasing.
    const qreal dpr = devicePixelRatioF();
    QPixmap pm(size() * dpr);
    pm.setDevicePixelRatio(dpr);
    QPainter p(&pm);
    p.fillRect(rect(), QColor(palette::kBlockEdgeDark));
    p.fillRect(rect().adjusted(1, 1, -1, -1), QColor(palette::kBarTrack));

    const QRectF track = trackRect();
    const int count = segmentCount();
    const bool vertical = m_orientation == Qt::Vertical;
    const qreal pitch = (vertical ? track.height() : track.width()) / count;
    // The gap is cut from each segment's upper end on the scale: a pitch of 6 leaves 2 pixels
    // dark.
    const int gap = qBound(1, qRound(pitch * 0.3), 6);
    QList<QRect> segments;
    segments.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (vertical) {
            const int bottom = qRound(track.bottom() - i * pitch);
            const int top = qRound(track.bottom() - (i + 1) * pitch) + gap;
            segments.append(QRect(QPoint(qRound(track.left()), top), QPoint(qRound(track.right()) - 1, bottom - 1)));
        } else {
            const int left = qRound(track.left() + i * pitch);
            const int right = qRound(track.left() + (i + 1) * pitch) - gap;
            segments.append(QRect(QPoint(left, qRound(track.top())), QPoint(right - 1, qRound(track.bottom()) - 1)));
        }
    }
    p.setPen(Qt::NoPen);
    if (lit) {
        // A lighter core along the middle of each segment.
        QLinearGradient g(track.topLeft(), vertical ? track.topRight() : track.bottomLeft());
        g.setColorAt(0, m_colour);
        g.setColorAt(0.5, m_colour.lighter(135));
        g.setColorAt(1, m_colour);
        p.setBrush(g);
    } else {
        // The fixed brightness of 48 keeps unlit segments equally dark however bright the bar
        // colour is.
        p.setBrush(QColor::fromHsv(m_colour.hsvHue(), m_colour.hsvSaturation() / 2, 48));
    }
    p.drawRects(segments);
    return pm;
}

void CiLedBarX::paintEvent(QPaintEvent*)
{
    // The lit and the dark bar are drawn once per size and colour; a repaint
    // copies the dark one and the lit part of the lit one.
    if (m_litPicture.size() != size() * devicePixelRatioF()) {
        m_litPicture = drawSegments(true);
        m_darkPicture = drawSegments(false);
    }
    QPainter p(this);
    const int lit = litSegments();
    if (lit == 0) {
        p.drawPixmap(0, 0, m_darkPicture);
        return;
    }
    const QRectF track = trackRect();
    const qreal pitch = (m_orientation == Qt::Vertical ? track.height() : track.width()) / segmentCount();
    // The lit part starts at the widget's edge, bezel included, and ends where segment number lit
    // ends.
    QRect part;
    if (m_orientation == Qt::Vertical)
        part = QRect(QPoint(0, qRound(track.bottom() - lit * pitch)), QPoint(width() - 1, height() - 1));
    else
        part = QRect(QPoint(0, 0), QPoint(qRound(track.left() + lit * pitch) - 1, height() - 1));
    const QRect rest = QRegion(rect()).subtracted(part).boundingRect();
    const qreal dpr = m_litPicture.devicePixelRatio();
    // Source rectangles count in the pixmap's device pixels, target ones in widget units, hence
    // the factor dpr.
    p.drawPixmap(part, m_litPicture, QRectF(part.topLeft() * dpr, part.size() * dpr));
    if (!rest.isEmpty())
        p.drawPixmap(rest, m_darkPicture, QRectF(rest.topLeft() * dpr, rest.size() * dpr));
}

} // namespace indicators
