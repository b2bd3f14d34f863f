// The live trend pages: the analog page (kind 0) plots up to eight channels'
// trend buffers in percent of range and reads the engineering value under the
// cursor with its limit marks; the discrete page (kind 1) stacks its lines in
// bands and reads On or OFF. The plot's tick, once a second, refreshes the
// lines and moves the window with the present. While the cursor stands on a
// moment of the past the header and the blocks say so, and after the idle
// time without input ("CursorIdleMinutes") the page returns to the present.
#pragma once

#include "pages/graph_page_frame.h"
#include "trends/trend_page_logic.h"

#include <vector>

namespace trends {

class CTrendPage final : public pages::GraphPageFrame {
    Q_OBJECT
public:
    CTrendPage(const shell::PageContext& ctx, bool discrete, QWidget* parent = nullptr);

    const LiveTrendLogic& logic() const { return m_logic; }

    // One tick of the plot (the plot's timer calls it every second).
    void tick();

private:
    void start();
    void onCursorMoved(double x) override;
    void onKey(int code) override;
    std::size_t copyTrend(int channel, std::int64_t first, std::int64_t count);
    // The header and the blocks' frame say whether the read-outs show the present.
    void showCursorState();
    // Each block's code is red while its channel is in alarm now.
    void showAlarmsNow();
    // The live window and cursor again, as End gives them.
    void backToPresent();

    platform::Settings& m_settings;
    LiveTrendLogic m_logic;
    std::vector<double> m_scratch;
};

void registerTrendPages(shell::PageFactory& factory);

} // namespace trends
