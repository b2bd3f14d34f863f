// A number on a row of seven-segment cells with a given number of digits
// after the point. What a value too wide for the cells shows is said at
// numberCells(): it first loses decimals, then shows dashes in every cell.
#pragma once

#include "widgets/seven_segment.h"

#include <QWidget>

#include <vector>

namespace indicators {

class CiSevenSegmentAnalogX : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultCells = 6;

    explicit CiSevenSegmentAnalogX(QWidget* parent = nullptr, int cells = kDefaultCells);

    // Digits after the decimal point.
    void setDecimals(int decimals);
    int decimals() const { return m_decimals; }

    // The number shown.
    void setValue(double value);
    double value() const { return m_value; }

    // What the cells show, as text (digits, '-', '.', ' ' for a blank cell).
    std::string shownText() const { return cellsText(m_cells); }

    QSize sizeHint() const override { return {117, 45}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void recompute();

    int m_cellCount;
    int m_decimals = 0;
    double m_value = 0;
    std::vector<SegmentCell> m_cells;
};

} // namespace indicators
