/*
 * Builds the panel page and its blocks, and keeps them in step with the channel table. A refresh
 * timer reads each block's channel, shows the value, passes it or the station's alarm state to the
 * lamp logic, and then copies the lamp states to the widgets and blink timers. Clicks travel the
 * other way: a block emits a request, and the page opens a dialog that hands the new value to the
 * set-point handler. Block number i links positions, blocks, lamps and blink timers, so these
 * arrays must keep the same order.
 */
#include "indicators/panel_page.h"

#include "core/alarm_board.h"
#include "core/channel_table.h"
#include "widgets/block_layout.h"
#include "widgets/ci_gradient_x.h"
#include "widgets/ci_led_rectangle_x.h"
#include "widgets/ci_seven_segment_analog_x.h"
#include "widgets/indicator_palette.h"
#include "indicators/page_positions.h"
#include "indicators/setpoint_dialog.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimerEvent>

#include <cmath>

namespace indicators {

namespace {

// The design of the page and of one block, in dialog units.
constexpr QSizeF kPageDesign{616, 408};
// Block i stands in column i % 5 and row i / 5: block 7 is at column 2, row 1, so at (251, 65).
constexpr std::array<qreal, 5> kColumns{0, 125, 251, 376, 500};
constexpr std::array<qreal, 6> kRows{0, 65, 131, 197, 263, 329};
constexpr QSizeF kBlockDesign{115, 57};
constexpr DesignRect kCode{3, 2, 77, 17};
constexpr DesignRect kValue{2, 20, 78, 30};
constexpr DesignRect kUpperLamp{81, 4, 31, 11};
constexpr DesignRect kLowerLamp{81, 18, 31, 11};
constexpr DesignRect kCue{82, 31, 31, 12};
constexpr DesignRect kUnit{81, 45, 32, 11};
constexpr DesignRect kAck{555, 390, 60, 17};

QLabel* makeLabel(QWidget* parent, QRgb colour, Qt::Alignment align)
{
    auto* l = new QLabel(parent);
    // Codes and units come from the channel base: shown as typed, never as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(align);
    // Mouse events pass through the label to the block, which decides itself whether a click hit
    // the cue.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    l->setPalette(pal);
    return l;
}

} // namespace

PanelBlock::PanelBlock(QWidget* parent)
    : QWidget(parent)
    , m_background(new CiGradientX(this))
    , m_code(makeLabel(this, palette::kLabelText, Qt::AlignLeft | Qt::AlignVCenter))
    , m_value(new CiSevenSegmentAnalogX(this))
    , m_upper(new CiLedRectangleX(this))
    , m_lower(new CiLedRectangleX(this))
    , m_unit(makeLabel(this, palette::kUnitText, Qt::AlignRight | Qt::AlignVCenter))
    , m_cue(makeLabel(this, palette::kSetpointAccent, Qt::AlignCenter))
{
    // As with the labels, clicks on these controls must reach the block, or a double-click on the
    // value would not open the entry.
    for (QWidget* w : std::initializer_list<QWidget*>{m_background, m_value, m_upper, m_lower})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_upper->setLitColour(QColor(palette::kAlarmLamp));
    m_lower->setLitColour(QColor(palette::kAlarmLamp));
    m_upper->setLegend(QStringLiteral("▲"));
    m_lower->setLegend(QStringLiteral("▼"));
    m_upper->setToolTip(QStringLiteral("Верхний аварийный предел"));
    m_lower->setToolTip(QStringLiteral("Нижний аварийный предел"));
    m_cue->hide();
}

void PanelBlock::setEmpty(bool empty)
{
    m_empty = empty;
    for (QWidget* w : std::initializer_list<QWidget*>{m_code, m_value, m_upper, m_lower, m_unit})
        w->setVisible(!empty);
    // The cue is missing from the list above because its visibility also depends on whether the
    // block is settable.
    showCue();
}

void PanelBlock::setSettable(bool settable)
{
    m_settable = settable;
    setCursor(settable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(settable ? QStringLiteral("Щелчок по «уставка» или двойной щелчок — ввести новое значение уставки")
                        : QString());
    showCue();
}

void PanelBlock::setCue(SetpointCue cue)
{
    // The page sets the cue at every refresh; leaving early here avoids rebuilding the style sheet
    // twice a second for nothing.
    if (cue == m_cueState)
        return;
    m_cueState = cue;
    showCue();
}

// Brings the cue label in line with m_empty, m_settable and m_cueState. Every setter that changes
// one of them ends here, so they may be called in any order.
void PanelBlock::showCue()
{
    m_cue->setVisible(takesInput());
    QRgb colour = palette::kSetpointAccent;
    switch (m_cueState) {
    case SetpointCue::Ready:
        m_cue->setText(QStringLiteral("уставка"));
        break;
    case SetpointCue::Pending:
        m_cue->setText(QStringLiteral("запись…"));
        colour = palette::kPendingWrite;
        break;
    case SetpointCue::NoLink:
        m_cue->setText(QStringLiteral("нет связи"));
        colour = palette::kNoLink;
        break;
    }
    const QColor c(colour);
    m_cue->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %1; border-radius: 3px;").arg(c.name()));
    // The three texts differ in length, so the font is fitted again after each change as well as
    // on resize.
    fitLabelFont(m_cue, 0.72, false);
}

void PanelBlock::resizeEvent(QResizeEvent*)
{
    const QSizeF s = size();
    m_background->setGeometry(rect());
    m_code->setGeometry(placeRect(kCode, kBlockDesign, s));
    m_value->setGeometry(placeRect(kValue, kBlockDesign, s));
    m_upper->setGeometry(placeRect(kUpperLamp, kBlockDesign, s));
    m_lower->setGeometry(placeRect(kLowerLamp, kBlockDesign, s));
    m_cue->setGeometry(placeRect(kCue, kBlockDesign, s));
    m_unit->setGeometry(placeRect(kUnit, kBlockDesign, s));
    fitLabelFont(m_code, 0.78, true);
    fitLabelFont(m_unit, 0.85, false);
    fitLabelFont(m_cue, 0.72, false);
}

void PanelBlock::mousePressEvent(QMouseEvent* e)
{
    // The event position and the cue's geometry are both in the block's coordinates, so they
    // compare directly. A press elsewhere goes to the base class.
    if (takesInput() && e->button() == Qt::LeftButton && m_cue->geometry().contains(e->position().toPoint())) {
        emit setpointRequested();
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void PanelBlock::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (takesInput() && e->button() == Qt::LeftButton) {
        emit setpointRequested();
        e->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(e);
}

CPanelPage::CPanelPage(core::ChannelTable& table, const std::vector<int>& positions, SetpointHandler setSetpoint,
    QWidget* parent, StationActivity activity, core::AlarmBoard* alarms)
    : QWidget(parent)
    , m_table(table)
    , m_alarms(alarms)
    , m_setSetpoint(std::move(setSetpoint))
    , m_activity(std::move(activity))
    , m_ack(new QPushButton(QStringLiteral("ACK"), this))
{
    // The result has exactly kBlocks entries, padded with -1, so the copy fills m_positions and
    // cannot run past its end.
    const std::vector<int> own = pagePositions(positions, kBlocks);
    std::copy(own.begin(), own.end(), m_positions.begin());

    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(palette::kPageBackground));
    setPalette(pal);
    m_ack->setToolTip(QStringLiteral("Квитировать аварийные сигналы"));
    m_ack->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                        "stop:0 %2, stop:1 %3); border: 1px solid %4; border-radius: 4px; }"
                                        "QPushButton:pressed { background: %3; }")
                             .arg(QColor(palette::kLabelText).name(), QColor(palette::kBlockTop).lighter(130).name(),
                                 QColor(palette::kBlockBottom).name(), QColor(palette::kBlockEdgeLight).name()));
    connect(m_ack, &QPushButton::clicked, this, &CPanelPage::acknowledge);

    m_lamps.reset();
    for (int i = 0; i < kBlocks; ++i) {
        auto* b = new PanelBlock(this);
        m_blocks[static_cast<std::size_t>(i)] = b;
        // Capturing i by value ties each block's signal to its own number.
        connect(b, &PanelBlock::setpointRequested, this, [this, i] { enterSetpoint(i); });
        setUp(i);
    }
    // The first refresh runs before the timer starts, so the page has values at once and not only
    // after 500 ms.
    refresh();
    m_refresh.start(kRefreshMs, this);
}

int CPanelPage::channelOf(int block) const
{
    return blockChannel(m_positions.data(), kBlocks, block, m_table.lastIndex());
}

void CPanelPage::setUp(int i)
{
    PanelBlock& b = *m_blocks[static_cast<std::size_t>(i)];
    const int c = channelOf(i);
    if (c < 0) {
        // The early return leaves m_settable at its initial false, so an empty block takes no
        // input.
        b.setEmpty(true);
        return;
    }
    const core::ChannelRecord& r = m_table.at(c);
    b.setEmpty(false);
    b.lamp(Lamp::Upper)->setLit(false);
    b.lamp(Lamp::Lower)->setLit(false);
    b.unitLabel()->setText(QString::fromStdString(r.unit));
    b.codeLabel()->setText(QString::fromStdString(r.code));
    b.codeLabel()->setToolTip(QString::fromStdString(r.name));
    b.valueDisplay()->setDecimals(r.decimals);
    // Without the handler check the dialog could end up calling an empty std::function, which
    // throws.
    b.setSettable(r.measured == 0 && static_cast<bool>(m_setSetpoint));
}

void CPanelPage::refresh()
{
    for (int i = 0; i < kBlocks; ++i)
        refreshBlock(i);
}

// Carries one channel's current state to its block: value first, then lamps, then cue. Empty
// blocks are skipped, so the table is never read with index -1.
void CPanelPage::refreshBlock(int i)
{
    const int c = channelOf(i);
    if (c < 0)
        return;
    const core::ChannelRecord& r = m_table.at(c);
    // No value shows dashes and lights no lamp.
    const double v = shownValue(r, m_activity.isAcquiring());
    PanelBlock& b = *m_blocks[static_cast<std::size_t>(i)];
    b.valueDisplay()->setValue(v);
    // NaN goes to refresh() even when there is an alarm board, because that call turns both lamps
    // quiet. Once a value is back, follow() restores the lamps from the board.
    if (m_alarms && !std::isnan(v))
        m_lamps.follow(i, m_alarms->channel(c));
    else
        m_lamps.refresh(i, v, r.alarmLow, r.alarmHigh);
    applyLamps(i);
    if (b.isSettable()) {
        // The link is tested before the written flag, so a value waiting while the port is closed
        // shows "нет связи" and not "запись…".
        if (!m_activity.isAcquiring() || !m_activity.isLinkOpen())
            b.setCue(SetpointCue::NoLink);
        else
            b.setCue(r.written.load(std::memory_order_relaxed) == 0 ? SetpointCue::Pending : SetpointCue::Ready);
    }
}

// Copies the lamp logic's state to the widgets and runs a blink timer exactly while its lamp
// blinks. It must follow every change to m_lamps, otherwise a timer keeps running or never starts.
void CPanelPage::applyLamps(int i)
{
    PanelBlock& b = *m_blocks[static_cast<std::size_t>(i)];
    for (Lamp lamp : {Lamp::Upper, Lamp::Lower}) {
        b.lamp(lamp)->setLit(m_lamps.lit(i, lamp));
        QBasicTimer& t = m_blink[static_cast<std::size_t>(i)][static_cast<std::size_t>(lamp)];
        // A running timer is left alone. Restarting it at each 500 ms refresh would put the ticks
        // at 300 and 800 ms, breaking the 300 ms rhythm.
        if (m_lamps.blinking(i, lamp) && !t.isActive())
            t.start(kBlinkMs, this);
        else if (!m_lamps.blinking(i, lamp) && t.isActive())
            t.stop();
    }
}

void CPanelPage::acknowledge()
{
    // With a board the acknowledgement belongs to the station, and refresh() fetches the result
    // through follow(). Without one the page's own lamps change, and applyLamps() stops their
    // timers.
    if (m_alarms) {
        m_alarms->acknowledge();
        refresh();
        return;
    }
    m_lamps.acknowledge();
    for (int i = 0; i < kBlocks; ++i)
        applyLamps(i);
}

void CPanelPage::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_refresh.timerId()) {
        refresh();
        return;
    }
    for (int i = 0; i < kBlocks; ++i) {
        for (Lamp lamp : {Lamp::Upper, Lamp::Lower}) {
            // A stopped QBasicTimer has id 0, which no timer event carries, so only running blink
            // timers can match.
            if (e->timerId() == m_blink[static_cast<std::size_t>(i)][static_cast<std::size_t>(lamp)].timerId()) {
                m_lamps.blink(i, lamp);
                applyLamps(i);
                return;
            }
        }
    }
    QWidget::timerEvent(e);
}

SetpointDialog* CPanelPage::enterSetpoint(int i)
{
    const int c = channelOf(i);
    // Tested here as well as in the block, since callers can reach this method without a click.
    if (c < 0 || !block(i).isSettable())
        return nullptr;
    const core::ChannelRecord& r = m_table.at(c);
    SetpointChannel ch;
    ch.code = QString::fromStdString(r.code);
    ch.name = QString::fromStdString(r.name);
    ch.unit = QString::fromStdString(r.unit);
    ch.scaleLow = r.scaleLow;
    ch.scaleHigh = r.scaleHigh;
    ch.decimals = r.decimals;
    ch.value = r.currentValue();
    // The callback keeps the channel number, not the block number. It uses the page through
    // `this`; as the page is the dialog's parent, the dialog is destroyed with it.
    auto* dialog = new SetpointDialog(ch, [this, c](double v) { return m_setSetpoint(c, v); }, this);
    // The dialog deletes itself after closing, so the returned pointer is good only while it is
    // open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shows the new value and cue right after acceptance instead of at the next timer tick.
    connect(dialog, &QDialog::accepted, this, [this, i] { refreshBlock(i); });
    // open() returns at once, so the refresh and blink timers go on while the user types.
    dialog->open();
    return dialog;
}

QSize CPanelPage::sizeHint() const
{
    return designPixels(kPageDesign, 1.0);
}

QSize CPanelPage::minimumSizeHint() const
{
    return designPixels(kPageDesign, 0.75);
}

void CPanelPage::resizeEvent(QResizeEvent*)
{
    const qreal sx = width() / kPageDesign.width();
    const qreal sy = height() / kPageDesign.height();
    for (int i = 0; i < kBlocks; ++i) {
        const DesignRect r{kColumns[static_cast<std::size_t>(i % 5)], kRows[static_cast<std::size_t>(i / 5)],
            kBlockDesign.width(), kBlockDesign.height()};
        m_blocks[static_cast<std::size_t>(i)]->setGeometry(placeRect(r, kPageDesign, size()));
    }
    m_ack->setGeometry(placeRect(kAck, kPageDesign, size()));
    // The smaller factor keeps the text within the tighter direction: at 1232 by 408, sx is 2 and
    // sy is 1, so the size stays 9.
    m_ack->setFont(palette::labelFont(qMin(sx, sy) * 9, true));
}

} // namespace indicators
