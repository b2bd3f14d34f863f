/*
 * Paints the background afresh from the widget's current size: gradient and dark outline first,
 * then a light line just inside the top edge.
 */
#include "widgets/ci_gradient_x.h"

#include "widgets/indicator_palette.h"

#include <QLinearGradient>
#include <QPainter>

namespace indicators {

CiGradientX::CiGradientX(QWidget* parent)
    : QWidget(parent)
{
}

void CiGradientX::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it stays sharp and inside
    // the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = qMin<qreal>(6, qMin(r.width(), r.height()) * 0.08);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(palette::kBlockTop));
    g.setColorAt(1, QColor(palette::kBlockBottom));
    p.setPen(QPen(QColor(palette::kBlockEdgeDark), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
    p.setPen(QPen(QColor(palette::kBlockEdgeLight), 1));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(r.left() + radius, r.top() + 1), QPointF(r.right() - radius, r.top() + 1));
}

} // namespace indicators
