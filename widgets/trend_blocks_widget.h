// The row of line blocks under a trend or archive graph: for each of the
// eight lines its channel code, a lamp in the line's colour, and a read-out
// (an engineering value with its unit and limit marks, or On/OFF on three
// seven-segment characters). A block without a channel is hidden.
#pragma once

#include "widgets/graph_logic.h"

#include <QColor>
#include <QObject>
#include <QWidget>

#include <array>
#include <string>

class QLabel;

namespace indicators {
class CiLedRectangleX;
class CiSevenSegmentAnalogX;
class CiSevenSegmentCharacterX;
}

namespace trends {

// Where the controls of the blocks lie, in dialog units of the page.
struct BlockLayout {
    std::array<int, kPageLines> x{};
    int nameY = 0;      // channel code, 54 × 12
    int lampY = 0;      // lamp, 20 × 5, right of the code
    int valueY = 0;     // number display 54 × 23, or three characters 17 × 20
    int upperY = 0;     // MAX mark, 23 × 9
    int lowerY = 0;     // MIN mark, 23 × 9
    int unitY = 0;      // unit, 23 × 16
};

class TrendBlocks final : public QObject {
    Q_OBJECT
public:
    TrendBlocks(QWidget* page, bool discrete, const BlockLayout& layout);

    // Shows block k for a channel; decimals and unit serve the analog read-out.
    void setUp(int k, const std::string& code, const QColor& colour, int decimals, const std::string& unit);
    void hide(int k);
    bool shown(int k) const { return m_shown[static_cast<std::size_t>(k)]; }

    void setValue(int k, double value);
    void setMarks(int k, const LimitMarks& marks);
    void setSegments(int k, const SegmentMasks& masks);
    void setLit(int k, bool lit);
    // Block k's channel is in alarm now: its code turns red, whatever moment
    // the read-out shows.
    void setAlarmNow(int k, bool alarm);
    // The read-outs show the cursor's moment, not the present: each shown
    // block is framed in amber.
    void setShowsCursor(bool on);

    bool lit(int k) const;
    bool alarmNow(int k) const { return m_alarmNow[static_cast<std::size_t>(k)]; }
    bool showsCursor() const { return m_showsCursor; }
    // The amber frame of block k (shown while the read-outs show the cursor's moment).
    QWidget* cursorFrame(int k) const { return m_blocks[static_cast<std::size_t>(k)].frame; }
    QString valueText(int k) const;
    QString codeText(int k) const;
    SegmentMasks segments(int k) const;
    LimitMarks marks(int k) const;
    // The widget a click on block k's read-out lands on (the first character on discrete pages).
    QWidget* readOut(int k) const;
    // The code label of block k: a click on it (or on the lamp, unit or
    // marks) selects the block's line.
    QWidget* codeLabel(int k) const;
    // Marks block k as the one whose line is selected (-1: none).
    void setSelected(int k);
    int selectedBlock() const { return m_selected; }

    // Places every control for a page scaled by (sx, sy) pixels per dialog unit.
    void place(double sx, double sy);

signals:
    // A click on the read-out (toggles the line).
    void clicked(int block);
    // A click on the code, lamp, unit or marks (selects the line).
    void selected(int block);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Block {
        QLabel* code = nullptr;
        indicators::CiLedRectangleX* lamp = nullptr;
        indicators::CiSevenSegmentAnalogX* number = nullptr;
        QLabel* unit = nullptr;
        QLabel* upper = nullptr;
        QLabel* lower = nullptr;
        std::array<indicators::CiSevenSegmentCharacterX*, 3> chars{};
        QWidget* frame = nullptr;
    };
    void setBlockVisible(Block& b, bool on);

    bool m_discrete;
    BlockLayout m_layout;
    std::array<Block, kPageLines> m_blocks;
    std::array<bool, kPageLines> m_shown{};
    std::array<bool, kPageLines> m_alarmNow{};
    bool m_showsCursor = false;
    int m_selected = -1;
};

} // namespace trends
