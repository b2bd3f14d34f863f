// One seven-segment character cell driven by a segment mask (bit 0 segment a
// … bit 6 segment g; 0 shows nothing), and the cell painter that the number
// display shares.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

class QPainter;

namespace indicators {

// Paints one cell into `cell`: lit segments in `on`, the others in `off`,
// and the decimal point after the digit when `point` is set.
void paintSegmentCell(QPainter& p, const QRectF& cell, std::uint8_t segments, bool point, const QColor& on,
    const QColor& off);

// Fills the display window behind the cells.
void paintDisplayWindow(QPainter& p, const QRectF& r);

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
