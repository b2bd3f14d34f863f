// The live trend pages: the analog page (kind 0) plots up to eight channels'
// trend buffers in percent of range and reads the engineering value under the
// cursor with its limit marks; the discrete page (kind 1) stacks its lines in
// bands and reads On or OFF. The plot's tick, once a second, refreshes the
// lines and moves the window with the present.
#pragma once

#include "shell/page_factory.h"
#include "trends/plot_settings.h"
#include "trends/trend_page_logic.h"

#include <QWidget>

#include <array>
#include <vector>

class QLabel;

namespace trends {

class CDynaPlot;
class TrendBlocks;

// The channel indices of a page's eight places from a screen's positions;
// indices outside the channel table count as empty places.
std::array<int, kPageLines> pageChannels(const std::vector<int>& positions);

class CTrendPage final : public QWidget {
    Q_OBJECT
public:
    CTrendPage(const shell::PageContext& ctx, bool discrete, QWidget* parent = nullptr);

    CDynaPlot& plot() const { return *m_plot; }
    TrendBlocks& blocks() const { return *m_blocks; }
    const LiveTrendLogic& logic() const { return m_logic; }
    const LineMap& lines() const { return m_map; }
    QString headerText() const;

    // One tick of the plot (the plot's timer calls it every second).
    void tick();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void start();
    void onCursorMoved(double x);
    void onKey(int code);
    void onBlockClicked(int k);
    double now() const;
    std::size_t copyTrend(int channel, std::int64_t first, std::int64_t count);

    core::ChannelTable& m_table;
    platform::Settings& m_settings;
    platform::Clock& m_clock;
    bool m_discrete;
    LineMap m_map;
    PlotSettings m_look;
    LiveTrendLogic m_logic;
    CDynaPlot* m_plot = nullptr;
    QLabel* m_header = nullptr;
    TrendBlocks* m_blocks = nullptr;
    std::vector<double> m_scratch;
};

void registerTrendPages(shell::PageFactory& factory);

} // namespace trends
