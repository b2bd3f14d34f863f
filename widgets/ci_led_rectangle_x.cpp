/*
 * Draws the lamp in layers, each over the last: square bezel, rounded lens, highlight, then the
 * legend. The setters store a value and request a repaint only when it differs from the current
 * one, so repeating the same state costs no drawing.
 */
#include "widgets/ci_led_rectangle_x.h"

#include "widgets/indicator_palette.h"

#include <QLinearGradient>
#include <QPainter>

namespace indicators {

CiLedRectangleX::CiLedRectangleX(QWidget* parent)
    : QWidget(parent)
    , m_colour(palette::kAlarmLamp)
{
    // The bezel fills the whole rectangle, so a blink repaints the lamp alone.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CiLedRectangleX::setLit(bool lit)
{
    if (lit == m_lit)
        return;
    m_lit = lit;
    update();
}

void CiLedRectangleX::setLitColour(const QColor& colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void CiLedRectangleX::setLegend(const QString& legend)
{
    if (legend == m_legend)
        return;
    m_legend = legend;
    update();
}

void CiLedRectangleX::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Bezel: a dark rim around a dark mount, as a lamp set into the panel.
    p.fillRect(rect(), QColor(palette::kBlockEdgeDark));
    p.fillRect(rect().adjusted(1, 1, -1, -1), QColor(palette::kBlockEdgeLight).darker(170));
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = qMin(outer.height(), outer.width()) * 0.22;

    // At the hinted size of 34 by 11 the 12 percent rim would be 1.2 pixels, so the minimum of 1.5
    // applies and the lens is 30 by 7.
    const qreal rim = qMax<qreal>(1.5, outer.height() * 0.12);
    const QRectF lens = outer.adjusted(rim, rim, -rim, -rim);
    QLinearGradient g(lens.topLeft(), lens.bottomLeft());
    if (m_lit) {
        g.setColorAt(0, m_colour.lighter(165));
        g.setColorAt(0.45, m_colour);
        g.setColorAt(1, m_colour.darker(125));
    } else {
        // Hue is kept, saturation drops to three fifths (255 becomes 153) and brightness is fixed
        // at 70, so a dark lamp still hints at its lit colour.
        const QColor dim = QColor::fromHsv(m_colour.hsvHue(), m_colour.hsvSaturation() * 3 / 5, 70);
        g.setColorAt(0, dim.lighter(130));
        g.setColorAt(1, dim.darker(150));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(lens, radius * 0.7, radius * 0.7);

    // Glass highlight across the upper third.
    QRectF shine = lens.adjusted(lens.width() * 0.08, lens.height() * 0.08, -lens.width() * 0.08, -lens.height() * 0.6);
    p.setBrush(QColor(255, 255, 255, m_lit ? 90 : 35));
    p.drawRoundedRect(shine, shine.height() / 2, shine.height() / 2);

    if (!m_legend.isEmpty()) {
        p.setFont(palette::labelFont(lens.height() * 0.8, true));
        // Translucent ink lets the lens show through: dark on a lit lamp, faint white on a dark
        // one.
        p.setPen(m_lit ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 70));
        p.drawText(lens, Qt::AlignCenter, m_legend);
    }
}

} // namespace indicators
