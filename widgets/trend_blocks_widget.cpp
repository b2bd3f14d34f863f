/*
 * Builds and drives the blocks of controls under a graph, one block per line of the page. The
 * constructor creates either a number display with unit and marks or three characters per block,
 * and the pointers of the other kind stay null, which the setters and getters test. Mouse presses
 * on the controls come through one event filter and leave as signals. The selection and the cursor
 * frames are kept as state here, because place and the visibility methods apply them again. Block
 * indices are not checked and must lie in 0 … kPageLines - 1.
 */
#include "widgets/trend_blocks_widget.h"

#include "widgets/ci_led_rectangle_x.h"
#include "widgets/ci_seven_segment_analog_x.h"
#include "widgets/ci_seven_segment_character_x.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace trends {

namespace {

const QColor kPanelText(225, 225, 225);
const QColor kAlarmText(255, 80, 80);

QLabel* makeLabel(QWidget* parent, Qt::Alignment align, const QColor& colour)
{
    auto* l = new QLabel(parent);
    l->setAlignment(align);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

// Rounds each edge value on its own, halves away from zero: a width of 17 at a scale of 1.5 is
// 25.5 and becomes 26 pixels.
QRect scaled(double sx, double sy, int x, int y, int w, int h)
{
    return QRect(static_cast<int>(std::lround(x * sx)), static_cast<int>(std::lround(y * sy)),
                 static_cast<int>(std::lround(w * sx)), static_cast<int>(std::lround(h * sy)));
}

} // namespace

// The controls are children of the page, as is this object, so the page owns and deletes them all.
// Only the frames start hidden; the other controls keep their default visibility until setUp or
// hide is called for their block.
TrendBlocks::TrendBlocks(QWidget* page, bool discrete, const BlockLayout& layout)
    : QObject(page), m_discrete(discrete), m_layout(layout)
{
    for (Block& b : m_blocks) {
        auto* frame = new QFrame(page);
        // The frame spans the whole block, so it must let presses through to the controls it
        // surrounds.
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        frame->setStyleSheet(QStringLiteral("QFrame { border: 2px solid rgb(240, 170, 40); background: transparent; }"));
        frame->hide();
        b.frame = frame;
        b.code = makeLabel(page, Qt::AlignLeft | Qt::AlignVCenter, kPanelText);
        b.lamp = new indicators::CiLedRectangleX(page);
        b.lamp->setLit(true);
        if (discrete) {
            for (auto& c : b.chars) {
                c = new indicators::CiSevenSegmentCharacterX(page);
                c->installEventFilter(this);
            }
        } else {
            b.number = new indicators::CiSevenSegmentAnalogX(page);
            b.number->installEventFilter(this);
            b.unit = makeLabel(page, Qt::AlignLeft | Qt::AlignVCenter, kPanelText);
            b.upper = makeLabel(page, Qt::AlignLeft | Qt::AlignVCenter, QColor(255, 80, 80));
            b.lower = makeLabel(page, Qt::AlignLeft | Qt::AlignVCenter, QColor(255, 200, 60));
        }
        // The casts give the list a single element type. On a discrete page unit, upper and lower
        // are null and are skipped.
        for (QWidget* w : {static_cast<QWidget*>(b.code), static_cast<QWidget*>(b.lamp), static_cast<QWidget*>(b.unit),
                           static_cast<QWidget*>(b.upper), static_cast<QWidget*>(b.lower)})
            if (w) {
                w->installEventFilter(this);
                w->setCursor(Qt::PointingHandCursor);
                w->setToolTip(QStringLiteral("Щелчок — шкала канала справа на графике"));
            }
    }
}

// Shared by setUp and hide. It does not touch m_shown, so both set that flag themselves, and
// setShowsCursor relies on it later.
void TrendBlocks::setBlockVisible(Block& b, bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(b.code), static_cast<QWidget*>(b.lamp), static_cast<QWidget*>(b.number),
                       static_cast<QWidget*>(b.unit), static_cast<QWidget*>(b.upper), static_cast<QWidget*>(b.lower)})
        if (w)
            w->setVisible(on);
    for (auto* c : b.chars)
        if (c)
            c->setVisible(on);
    // The frame needs both conditions: a block set up while the cursor's moment is shown gets its
    // frame at once, without another setShowsCursor call.
    b.frame->setVisible(on && m_showsCursor);
}

void TrendBlocks::setUp(int k, const std::string& code, const QColor& colour, int decimals, const std::string& unit)
{
    Block& b = m_blocks[static_cast<std::size_t>(k)];
    b.code->setText(QString::fromStdString(code));
    b.lamp->setLitColour(colour);
    // Discrete blocks have no number display, so decimals are ignored there; on analog ones 7
    // would become 5 and -1 would become 0.
    if (b.number)
        b.number->setDecimals(std::clamp(decimals, 0, 5));
    if (b.unit)
        b.unit->setText(QString::fromStdString(unit));
    m_shown[static_cast<std::size_t>(k)] = true;
    setBlockVisible(b, true);
}

void TrendBlocks::hide(int k)
{
    m_shown[static_cast<std::size_t>(k)] = false;
    setBlockVisible(m_blocks[static_cast<std::size_t>(k)], false);
}

void TrendBlocks::setValue(int k, double value)
{
    Block& b = m_blocks[static_cast<std::size_t>(k)];
    if (b.number)
        b.number->setValue(value);
}

void TrendBlocks::setMarks(int k, const LimitMarks& marks)
{
    Block& b = m_blocks[static_cast<std::size_t>(k)];
    // The upper and lower labels are created together, so one test covers both; on discrete pages
    // the marks are dropped.
    if (b.upper) {
        b.upper->setText(QString::fromStdString(marks.upper));
        b.lower->setText(QString::fromStdString(marks.lower));
    }
}

void TrendBlocks::setSegments(int k, const SegmentMasks& masks)
{
    Block& b = m_blocks[static_cast<std::size_t>(k)];
    for (std::size_t i = 0; i < b.chars.size(); ++i)
        if (b.chars[i])
            b.chars[i]->setSegments(masks[i]);
}

void TrendBlocks::setLit(int k, bool lit)
{
    m_blocks[static_cast<std::size_t>(k)].lamp->setLit(lit);
}

void TrendBlocks::setAlarmNow(int k, bool alarm)
{
    // Repeated calls with the same state leave the palette alone. The flag starts false, which
    // matches the kPanelText colour the label is created with.
    if (m_alarmNow[static_cast<std::size_t>(k)] == alarm)
        return;
    m_alarmNow[static_cast<std::size_t>(k)] = alarm;
    QLabel* code = m_blocks[static_cast<std::size_t>(k)].code;
    QPalette p = code->palette();
    p.setColor(QPalette::WindowText, alarm ? kAlarmText : kPanelText);
    code->setPalette(p);
}

void TrendBlocks::setShowsCursor(bool on)
{
    // Stored as well as applied, so that blocks shown later pick it up in setBlockVisible; hidden
    // blocks get no frame now.
    m_showsCursor = on;
    for (int k = 0; k < kPageLines; ++k)
        m_blocks[static_cast<std::size_t>(k)].frame->setVisible(on && m_shown[static_cast<std::size_t>(k)]);
}

bool TrendBlocks::lit(int k) const
{
    return m_blocks[static_cast<std::size_t>(k)].lamp->isLit();
}

QString TrendBlocks::valueText(int k) const
{
    const Block& b = m_blocks[static_cast<std::size_t>(k)];
    // Blank cells on the left of the right-aligned number are trimmed off; a discrete block gives
    // an empty string.
    return b.number ? QString::fromStdString(b.number->shownText()).trimmed() : QString();
}

QString TrendBlocks::codeText(int k) const
{
    return m_blocks[static_cast<std::size_t>(k)].code->text();
}

SegmentMasks TrendBlocks::segments(int k) const
{
    SegmentMasks m{};
    const Block& b = m_blocks[static_cast<std::size_t>(k)];
    // An analog block has no characters and returns three zero masks.
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = b.chars[i] ? static_cast<std::uint8_t>(b.chars[i]->segments()) : 0;
    return m;
}

LimitMarks TrendBlocks::marks(int k) const
{
    const Block& b = m_blocks[static_cast<std::size_t>(k)];
    if (!b.upper)
        return {};
    return {b.upper->text().toStdString(), b.lower->text().toStdString()};
}

QWidget* TrendBlocks::readOut(int k) const
{
    const Block& b = m_blocks[static_cast<std::size_t>(k)];
    return b.number ? static_cast<QWidget*>(b.number) : static_cast<QWidget*>(b.chars[0]);
}

QWidget* TrendBlocks::codeLabel(int k) const
{
    return m_blocks[static_cast<std::size_t>(k)].code;
}

void TrendBlocks::setSelected(int k)
{
    // Remembered because place builds the code fonts anew and must underline and embolden the same
    // block again. With -1 no index matches, so every code returns to the plain style.
    m_selected = k;
    for (int i = 0; i < kPageLines; ++i) {
        QLabel* code = m_blocks[static_cast<std::size_t>(i)].code;
        QFont f = code->font();
        f.setUnderline(i == k);
        f.setBold(i == k);
        code->setFont(f);
    }
}

void TrendBlocks::place(double sx, double sy)
{
    QFont small;
    // Font sizes follow the vertical scale alone, with a floor that keeps text legible on a small
    // page: at sy 1.5 this is 13.5, rounded to 14 pixels, while at 0.5 it stays 9.
    small.setPixelSize(std::max(9, static_cast<int>(std::lround(9 * sy))));
    QFont tiny;
    tiny.setPixelSize(std::max(8, static_cast<int>(std::lround(7 * sy))));
    tiny.setBold(true);
    const BlockLayout& L = m_layout;
    for (int k = 0; k < kPageLines; ++k) {
        Block& b = m_blocks[static_cast<std::size_t>(k)];
        const int x = L.x[static_cast<std::size_t>(k)];
        QFont codeFont = small;
        codeFont.setUnderline(k == m_selected);
        codeFont.setBold(k == m_selected);
        b.code->setFont(codeFont);
        b.code->setGeometry(scaled(sx, sy, x + 2, L.nameY, 54, 12));
        b.lamp->setGeometry(scaled(sx, sy, x + 56, L.lampY, 20, 5));
        // Around the whole block: code, read-out, marks and unit.
        const int bottom = m_discrete ? L.valueY + 21 : std::max(L.valueY + 24, L.unitY + 13);
        // The frame starts one unit above the higher of code and lamp, and the added 1 in the
        // height makes it end exactly at bottom. On a discrete page with nameY 10, lampY 12 and
        // valueY 24, bottom is 45, the top 9 and the height 36.
        b.frame->setGeometry(scaled(sx, sy, x, std::min(L.nameY, L.lampY) - 1, 78, bottom - std::min(L.nameY, L.lampY) + 1));
        // Puts the frame behind its sibling controls, so that its border is not drawn over them.
        b.frame->lower();
        if (m_discrete) {
            // The step equals the character width, so the three characters adjoin at offsets 2, 19
            // and 36.
            for (int i = 0; i < 3; ++i)
                b.chars[static_cast<std::size_t>(i)]->setGeometry(scaled(sx, sy, x + 2 + 17 * i, L.valueY, 17, 20));
        } else {
            b.number->setGeometry(scaled(sx, sy, x + 2, L.valueY, 54, 23));
            b.unit->setFont(small);
            b.unit->setGeometry(scaled(sx, sy, x + 57, L.unitY, 23, 12));
            b.upper->setFont(tiny);
            b.upper->setGeometry(scaled(sx, sy, x + 57, L.upperY, 23, 9));
            b.lower->setFont(tiny);
            b.lower->setGeometry(scaled(sx, sy, x + 57, L.lowerY, 23, 9));
        }
    }
}

// Receives the events of the controls it was installed on in the constructor. A press on a
// read-out emits clicked, one on the code, lamp, unit or marks emits selected, and whichever mouse
// button was used makes no difference.
bool TrendBlocks::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        for (int k = 0; k < kPageLines; ++k) {
            const Block& b = m_blocks[static_cast<std::size_t>(k)];
            // Null members of the other page kind cannot match, because watched is a real object.
            const bool hit = watched == b.number
                || std::find(b.chars.begin(), b.chars.end(), watched) != b.chars.end();
            if (hit) {
                emit clicked(k);
                return true;
            }
            if (watched == b.code || watched == b.lamp || watched == b.unit || watched == b.upper || watched == b.lower) {
                // Only reports the press: m_selected and the highlight change when setSelected is
                // called.
                emit selected(k);
                // Returning true ends the handling here, so the pressed control does not see the
                // event itself.
                return true;
            }
        }
    }
    // All other events go on to their control as usual.
    return QObject::eventFilter(watched, event);
}

} // namespace trends
