/*
 * Shows a number on a row of seven-segment cells. Both setters go through recompute(), which turns
 * value and decimals into cell patterns with numberCells() and asks for a repaint only when the
 * patterns differ; paintEvent() then draws window and cells.
 */
#include "widgets/ci_seven_segment_analog_x.h"

#include "widgets/ci_seven_segment_character_x.h"
#include "widgets/indicator_palette.h"

#include <QPainter>

namespace indicators {

CiSevenSegmentAnalogX::CiSevenSegmentAnalogX(QWidget* parent, int cells)
    : QWidget(parent)
    , m_cellCount(qMax(1, cells))
    , m_cells(numberCells(0, 0, m_cellCount))
{
    // paintEvent() must fill the whole rectangle, since Qt no longer clears the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CiSevenSegmentAnalogX::setDecimals(int decimals)
{
    if (decimals == m_decimals)
        return;
    m_decimals = decimals;
    recompute();
}

void CiSevenSegmentAnalogX::setValue(double value)
{
    // Only a change of what the cells show is repainted.
    m_value = value;
    recompute();
}

void CiSevenSegmentAnalogX::recompute()
{
    auto cells = numberCells(m_value, m_decimals, m_cellCount);
    if (cells == m_cells)
        return;
    m_cells = std::move(cells);
    update();
}

void CiSevenSegmentAnalogX::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintDisplayWindow(p, rect());

    const QRectF r(rect());
    const qreal padY = qMax<qreal>(2, r.height() * 0.14);
    const qreal padX = qMax<qreal>(2, r.height() * 0.12);
    const int height = qRound(r.height() - 2 * padY);
    // Cells of whole pixels, no wider than a well-shaped digit; the row is
    // right-aligned.
    const int width = qFloor(qMin((r.width() - 2 * padX) / m_cellCount, height * 0.62));
    int x = qRound(r.right() - padX) - width * m_cellCount;
    const int y = qRound(padY);
    for (const SegmentCell& c : m_cells) {
        paintSegmentCell(p, QRect(x, y, width, height), c.segments, c.point);
        x += width;
    }
}

} // namespace indicators
