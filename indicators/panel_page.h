// The panel page (page kind 4): up to 30 channels of one screen as numeric
// blocks in 6 rows of 5, each with its code, value, unit and two alarm lamps,
// refreshed twice a second from the channel table. A block of a set-point
// channel takes a new value on a click on its cue or a double-click.
#pragma once

#include "indicators/page_positions.h"
#include "indicators/panel_lamps.h"

#include <QBasicTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace core {
class AlarmBoard;
class ChannelTable;
} // namespace core

namespace indicators {

class CiGradientX;
class CiLedRectangleX;
class CiSevenSegmentAnalogX;
class SetpointDialog;

// What the cue of a set-point block says: it takes a value ("уставка"), a
// value waits to be written ("запись…"), or the serial link is not open, so
// nothing reaches the controller ("нет связи").
enum class SetpointCue { Ready, Pending, NoLink };

// One block: background, code label, value display, upper and lower lamp,
// unit label, and the set-point cue of a set-point channel.
class PanelBlock : public QWidget {
    Q_OBJECT
public:
    explicit PanelBlock(QWidget* parent = nullptr);

    QLabel* codeLabel() const { return m_code; }
    CiSevenSegmentAnalogX* valueDisplay() const { return m_value; }
    CiLedRectangleX* lamp(Lamp lamp) const { return lamp == Lamp::Upper ? m_upper : m_lower; }
    QLabel* unitLabel() const { return m_unit; }

    // Hides every control but the background.
    void setEmpty(bool empty);
    // A settable block shows its cue and takes a click on it or a double-click.
    void setSettable(bool settable);
    bool isSettable() const { return m_settable; }
    void setCue(SetpointCue cue);
    SetpointCue cue() const { return m_cueState; }
    QLabel* cueLabel() const { return m_cue; }

signals:
    void setpointRequested();

protected:
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void showCue();
    bool takesInput() const { return m_settable && !m_empty; }

    CiGradientX* m_background;
    QLabel* m_code;
    CiSevenSegmentAnalogX* m_value;
    CiLedRectangleX* m_upper;
    CiLedRectangleX* m_lower;
    QLabel* m_unit;
    QLabel* m_cue;
    bool m_empty = false;
    bool m_settable = false;
    SetpointCue m_cueState = SetpointCue::Ready;
};

class CPanelPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBlocks = 30;
    static constexpr int kRefreshMs = 500;
    static constexpr int kBlinkMs = 300;
    // Hands a new value of a set-point channel to the station; an empty text
    // when taken, otherwise why it was refused.
    using SetpointHandler = std::function<std::string(int channel, double value)>;

    // positions: the screen's channel indices (the first 30 are used, -1 is
    // an empty block). Without a set-point handler no block takes input.
    // alarms: the station's alarm state, which the lamps follow and "ACK"
    // acknowledges for every page; without it the page keeps lamps of its own
    // from the values.
    CPanelPage(core::ChannelTable& table, const std::vector<int>& positions, SetpointHandler setSetpoint,
        QWidget* parent = nullptr, StationActivity activity = {}, core::AlarmBoard* alarms = nullptr);

    // Every block from the table; the 500 ms timer calls it.
    void refresh();
    // "ACK": blinking lamps stop blinking and stay lit while the alarm lasts.
    void acknowledge();
    // Opens the set-point entry of block i (what a click on the cue and a
    // double-click do); null when the block takes no input.
    SetpointDialog* enterSetpoint(int block);

    const PanelBlock& block(int i) const { return *m_blocks.at(static_cast<std::size_t>(i)); }
    const PanelLamps& lamps() const { return m_lamps; }
    // The channel block i shows, or -1.
    int channelOf(int block) const;

    // The blocks scale with the page; these are the page's natural size
    // and the smallest at which every block stays legible.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void timerEvent(QTimerEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void setUp(int i);
    void refreshBlock(int i);
    void applyLamps(int i);

    core::ChannelTable& m_table;
    core::AlarmBoard* m_alarms = nullptr;
    SetpointHandler m_setSetpoint;
    StationActivity m_activity;
    std::array<int, kBlocks> m_positions{};
    std::array<PanelBlock*, kBlocks> m_blocks{};
    QPushButton* m_ack;
    PanelLamps m_lamps;
    QBasicTimer m_refresh;
    std::array<std::array<QBasicTimer, 2>, kBlocks> m_blink;
};

} // namespace indicators
