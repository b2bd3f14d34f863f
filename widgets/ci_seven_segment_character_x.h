// One seven-segment character cell driven by a segment mask (bit 0 segment a
// … bit 6 segment g; 0 shows nothing), and the cell painter that the number
// display shares.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

class QPainter;

namespace indicators {

// Fills the whole display window (opaque) behind the cells.
void paintDisplayWindow(QPainter& p, const QRect& r);

// Paints one cell at `cell`: lit segments in the display colour, the others
// dim, and the decimal point after the digit (lit when `point` is set). Each
// pattern is drawn once per cell size and then copied, so that a display
// repaints in a few microseconds.
void paintSegmentCell(QPainter& p, const QRect& cell, std::uint8_t segments, bool point);

class CiSevenSegmentCharacterX : public QWidget {
    Q_OBJECT
public:
    explicit CiSevenSegmentCharacterX(QWidget* parent = nullptr);

    // The segment pattern shown; bits above bit 6 are ignored.
    void setSegments(int mask);
    int segments() const { return m_segments; }

    QSize sizeHint() const override { return {24, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::uint8_t m_segments = 0;
};

} // namespace indicators
