// The two bar graph pages: up to 16 channels of one screen, each as an LED
// bar in its state colour beside a scale gauge that marks the technological
// band and a narrow gauge that marks the alarm band, with code, value and
// unit. The vertical page (kind 2) has two rows of eight upright bars, the
// horizontal page (kind 3) eight rows of two lying bars; the horizontal page
// compares the value printed with six decimals with the limits. They show
// only and take no input.
#pragma once

#include "indicators/bar_state.h"
#include "indicators/page_positions.h"

#include <QBasicTimer>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;

namespace core {
class ChannelTable;
}

namespace indicators {

class CiLedBarX;
class CiLinearGaugeX;
class CiSevenSegmentAnalogX;

// One block: a frame around the scale gauge, alarm gauge, bar, code label,
// value display and unit label.
class BarBlock : public QWidget {
    Q_OBJECT
public:
    explicit BarBlock(Qt::Orientation orientation, QWidget* parent = nullptr);

    CiLinearGaugeX* scaleGauge() const { return m_scale; }
    CiLinearGaugeX* alarmGauge() const { return m_alarm; }
    CiLedBarX* bar() const { return m_bar; }
    QLabel* codeLabel() const { return m_code; }
    CiSevenSegmentAnalogX* valueDisplay() const { return m_value; }
    QLabel* unitLabel() const { return m_unit; }

    // Hides the six controls; the frame stays.
    void setEmpty(bool empty);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    Qt::Orientation m_orientation;
    CiLinearGaugeX* m_scale;
    CiLinearGaugeX* m_alarm;
    CiLedBarX* m_bar;
    QLabel* m_code;
    CiSevenSegmentAnalogX* m_value;
    QLabel* m_unit;
};

class CBarPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBlocks = 16;
    static constexpr int kRefreshMs = 500;

    // Every block's value and colour from the table; the 500 ms timer calls it.
    void refresh();

    const BarBlock& block(int i) const { return *m_blocks.at(static_cast<std::size_t>(i)); }
    // The channel block i shows, or -1.
    int channelOf(int block) const;
    // The state shown by block i at the last refresh.
    BarState state(int block) const { return m_states.at(static_cast<std::size_t>(block)); }

    // The blocks scale with the page; these are the page's natural size
    // and the smallest at which every block stays legible.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    CBarPage(Qt::Orientation orientation, LimitTest test, core::ChannelTable& table, const std::vector<int>& positions,
        StationActivity activity, QWidget* parent);
    void timerEvent(QTimerEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void setUp(int i);

    Qt::Orientation m_orientation;
    LimitTest m_test;
    core::ChannelTable& m_table;
    StationActivity m_activity;
    std::array<int, kBlocks> m_positions{};
    std::array<BarBlock*, kBlocks> m_blocks{};
    std::array<BarLimits, kBlocks> m_limits{};
    std::array<BarState, kBlocks> m_states{};
    QBasicTimer m_refresh;
};

class CVerticalBarPage : public CBarPage {
    Q_OBJECT
public:
    CVerticalBarPage(core::ChannelTable& table, const std::vector<int>& positions, QWidget* parent = nullptr,
        StationActivity activity = {});
};

class CHorizontalBarPage : public CBarPage {
    Q_OBJECT
public:
    CHorizontalBarPage(core::ChannelTable& table, const std::vector<int>& positions, QWidget* parent = nullptr,
        StationActivity activity = {});
};

} // namespace indicators
