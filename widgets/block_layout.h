// Placing the controls of an indicator block: the block's design is given in
// dialog units and scaled to the size the block has on screen.
#pragma once

#include <QFont>
#include <QLabel>
#include <QRect>
#include <QSizeF>

namespace indicators {

struct DesignRect {
    qreal x, y, w, h;
};

// r of a design of size `design`, scaled to a block of size `actual`.
inline QRect placeRect(const DesignRect& r, QSizeF design, QSizeF actual)
{
    const qreal sx = actual.width() / design.width();
    const qreal sy = actual.height() / design.height();
    return QRectF(r.x * sx, r.y * sy, r.w * sx, r.h * sy).toAlignedRect().intersected(
        QRect(0, 0, qRound(actual.width()), qRound(actual.height())));
}

// A design in dialog units in pixels: a dialog unit of the 8-point dialog
// font is 1.5 pixels across and 1.625 down; `scale` scales both.
inline QSize designPixels(QSizeF design, qreal scale)
{
    return QSize(qRound(design.width() * 1.5 * scale), qRound(design.height() * 1.625 * scale));
}

// Sets label's font to the largest size up to `fill` of its height at which
// its text fits its width.
void fitLabelFont(QLabel* label, qreal fill, bool bold);

} // namespace indicators
