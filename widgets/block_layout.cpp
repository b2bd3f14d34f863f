#include "widgets/block_layout.h"

#include "widgets/indicator_palette.h"

#include <QFontMetricsF>

namespace indicators {

void fitLabelFont(QLabel* label, qreal fill, bool bold)
{
    qreal size = label->height() * fill;
    QFont f = palette::labelFont(size, bold);
    const QString text = label->text();
    // Inside the frame a style sheet may draw, with a pixel of air each side.
    const qreal room = label->contentsRect().width() - 2 * label->margin() - 2;
    if (!label->wordWrap() && !text.isEmpty()) {
        const qreal w = QFontMetricsF(f).horizontalAdvance(text);
        if (w > room && w > 0) {
            size = qMax<qreal>(8, size * room / w);
            f = palette::labelFont(size, bold);
        }
    }
    if (f != label->font())
        label->setFont(f);
}

} // namespace indicators
