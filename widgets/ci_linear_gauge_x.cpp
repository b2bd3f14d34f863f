/*
 * Draws a linear gauge in one of two looks. The setters store scale, limits and placement and ask
 * for a repaint only when something changed. Painting then turns values into pixels through
 * along(), which both looks share, and takes the coloured stretches from beyondUpperLimit() and
 * beyondLowerLimit(). The labelled look also asks majorTicks() for tick values that suit the
 * current size and font, so nothing computed is kept between paints.
 */
#include "widgets/ci_linear_gauge_x.h"

#include "widgets/indicator_palette.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace indicators {

CiLinearGaugeX::CiLinearGaugeX(Qt::Orientation orientation, Look look, const QColor& markerColour, QWidget* parent)
    : QWidget(parent)
    , m_orientation(orientation)
    , m_look(look)
    , m_marker(markerColour)
{
}

// Shared by the four value setters. The comparison is exact, so even a tiny difference repaints,
// and since NaN never equals itself, setting NaN repaints every time.
void CiLinearGaugeX::change(double& field, double v)
{
    if (field == v)
        return;
    field = v;
    update();
}

void CiLinearGaugeX::setDecimals(int decimals)
{
    // Bounding comes before the comparison, so asking for 12 when 9 is already set causes no
    // repaint.
    decimals = qBound(0, decimals, 9);
    if (decimals == m_decimals)
        return;
    m_decimals = decimals;
    update();
}

void CiLinearGaugeX::setUpperLimit(double v) { change(m_upperLimit, v); }
void CiLinearGaugeX::setLowerLimit(double v) { change(m_lowerLimit, v); }
void CiLinearGaugeX::setScaleHigh(double v) { change(m_high, v); }
void CiLinearGaugeX::setScaleLow(double v) { change(m_low, v); }

void CiLinearGaugeX::setPlacement(qreal start, qreal end, qreal tickLine)
{
    if (start == m_start && end == m_end && tickLine == m_tickLine)
        return;
    m_start = start;
    m_end = end;
    m_tickLine = tickLine;
    update();
}

CiLinearGaugeX::Stretch CiLinearGaugeX::beyondUpperLimit() const
{
    // Sorting the ends first keeps a reversed scale working and gives std::clamp the ordered
    // bounds it requires. On a scale of 0 to 100 a limit of 80 gives 80 to 100, and a limit of 120
    // gives the empty stretch 100 to 100.
    const double lo = std::min(m_low, m_high);
    const double hi = std::max(m_low, m_high);
    return {std::clamp(m_upperLimit, lo, hi), hi};
}

CiLinearGaugeX::Stretch CiLinearGaugeX::beyondLowerLimit() const
{
    const double lo = std::min(m_low, m_high);
    const double hi = std::max(m_low, m_high);
    return {lo, std::clamp(m_lowerLimit, lo, hi)};
}

qreal CiLinearGaugeX::length() const
{
    const qreal full = m_orientation == Qt::Vertical ? height() : width();
    // Never below one pixel, even when the margins exceed the widget, so majorTicks() divides a
    // positive length.
    return qMax<qreal>(1, full - m_start - m_end);
}

qreal CiLinearGaugeX::along(double v) const
{
    const double span = m_high - m_low;
    // A scale with equal ends has no slope, so every value lands on the low end instead of
    // dividing by zero.
    const double f = span == 0 ? 0 : (v - m_low) / span;
    // Pixel y grows downwards, so the vertical case subtracts. With height 200, both margins 10
    // and a scale of 0 to 100, the value 25 lies at 200 - 10 - 45 = 145.
    if (m_orientation == Qt::Vertical)
        return height() - m_start - f * length();
    return m_start + f * length();
}

std::vector<double> CiLinearGaugeX::majorTicks() const
{
    std::vector<double> ticks;
    const double span = std::fabs(m_high - m_low);
    if (span == 0 || !std::isfinite(span))
        return ticks;
    // Room per label: its height on a vertical gauge, its width on a
    // horizontal one, with a gap; steps of 1, 2 or 5 times a power of ten.
    const QFontMetricsF fm(font());
    // The end with the larger magnitude is measured with a minus sign, so the room suffices for
    // negative labels too.
    const QString widest = QString::number(std::max(std::fabs(m_high), std::fabs(m_low)) * -1, 'f', m_decimals);
    const qreal room = m_orientation == Qt::Vertical ? fm.height() * 1.8 : fm.horizontalAdvance(widest) + fm.height() * 1.5;
    const int maxTicks = qMax(1, static_cast<int>(length() / room));
    // A span of 100 with room for 7 ticks gives raw 14.3 and power 10; 10 is too small, so the
    // step becomes 20.
    const double raw = span / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power * 10;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (power * m >= raw) {
            step = power * m;
            break;
        }
    }
    // Labels must differ at the shown decimals.
    step = std::max(step, std::pow(10.0, -m_decimals));
    const double lo = std::min(m_low, m_high);
    const double hi = std::max(m_low, m_high);
    // Starts at the first multiple of step inside the scale: from -7 with step 5 that is -5. The
    // small tolerances keep ticks at the scale's ends despite rounding, sums that should be zero
    // are stored as exactly 0.0 so no "-0" label appears, and the count stops at 200.
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9 && ticks.size() < 200; t += step)
        ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

void CiLinearGaugeX::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_look == Look::Scale)
        paintScale(p);
    else
        paintBand(p);
}

void CiLinearGaugeX::paintBand(QPainter& p)
{
    const bool vertical = m_orientation == Qt::Vertical;
    const qreal a = along(m_low);
    const qreal b = along(m_high);
    auto strip = [&](qreal from, qreal to) {
        // On a vertical gauge the larger value has the smaller pixel position, so the ends are
        // sorted to keep the rectangle's size positive.
        const qreal lo = std::min(from, to);
        const qreal hi = std::max(from, to);
        return vertical ? QRectF(1, lo, width() - 2, hi - lo) : QRectF(lo, 1, hi - lo, height() - 2);
    };
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(palette::kBarTrack));
    p.drawRect(strip(a, b));

    QColor zone = m_marker;
    zone.setAlpha(200);
    p.setBrush(zone);
    for (const Stretch& beyond : {beyondUpperLimit(), beyondLowerLimit()})
        if (beyond.from < beyond.to)
            p.drawRect(strip(along(beyond.from), along(beyond.to)));
}

void CiLinearGaugeX::paintScale(QPainter& p)
{
    const bool vertical = m_orientation == Qt::Vertical;
    const QFontMetricsF fm(font());
    const qreal tick = qMax<qreal>(3, fm.height() * 0.45);
    const qreal lineWidth = qMax<qreal>(1, fm.height() * 0.08);
    const QColor text(palette::kScaleText);
    auto point = [&](qreal pos, qreal across) { return vertical ? QPointF(across, pos) : QPointF(pos, across); };

    // The tick line, coloured beyond the limits.
    const double lo = std::min(m_low, m_high);
    const double hi = std::max(m_low, m_high);
    p.setPen(QPen(text, lineWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(point(along(m_low), m_tickLine), point(along(m_high), m_tickLine));
    QPen zonePen(m_marker, lineWidth * 3, Qt::SolidLine, Qt::FlatCap);
    p.setPen(zonePen);
    // The zone line is three line widths thick; moving its centre by half of that makes it start
    // at the tick line and extend towards the labels.
    const qreal zoneAcross = m_tickLine + lineWidth * 1.5;
    for (const Stretch& beyond : {beyondUpperLimit(), beyondLowerLimit()})
        if (beyond.from < beyond.to)
            p.drawLine(point(along(beyond.from), zoneAcross), point(along(beyond.to), zoneAcross));

    // Ticks and labels.
    const std::vector<double> ticks = majorTicks();
    p.setFont(font());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const qreal pos = along(ticks[i]);
        p.setPen(QPen(text, lineWidth));
        p.drawLine(point(pos, m_tickLine), point(pos, m_tickLine + tick));
        // A shorter unlabelled tick goes halfway to the next one; the last tick has no successor.
        if (i + 1 < ticks.size()) {
            const qreal mid = along((ticks[i] + ticks[i + 1]) / 2);
            p.drawLine(point(mid, m_tickLine), point(mid, m_tickLine + tick * 0.55));
        }
        const QString label = QString::number(ticks[i], 'f', m_decimals);
        const qreal w = fm.horizontalAdvance(label);
        QRectF box;
        if (vertical) {
            box = QRectF(m_tickLine + tick * 1.4, pos - fm.height() / 2, width() - m_tickLine - tick * 1.4, fm.height());
            box.moveTop(std::clamp(box.top(), 0.0, height() - fm.height()));
        } else {
            box = QRectF(pos - w / 2, m_tickLine + tick * 1.2, w, fm.height());
            box.moveLeft(std::clamp(box.left(), 0.0, width() - w));
        }
        p.drawText(box, (vertical ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter, label);
    }

    // Limit markers: triangles on the tick line pointing at the bar.
    const qreal size = qMax<qreal>(4, fm.height() * 0.5);
    p.setPen(QPen(QColor(palette::kBlockEdgeDark), 1));
    p.setBrush(m_marker);
    for (double limit : {m_upperLimit, m_lowerLimit}) {
        // Written as a negation so that a NaN limit is skipped along with limits off the scale.
        if (!(limit >= lo && limit <= hi))
            continue;
        const qreal pos = along(limit);
        QPolygonF tri;
        tri << point(pos, m_tickLine) << point(pos - size * 0.6, m_tickLine + size) << point(pos + size * 0.6, m_tickLine + size);
        p.drawPolygon(tri);
    }
}

} // namespace indicators
