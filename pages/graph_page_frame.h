// The frame of the live trend pages and the archive graph pages: the plot,
// the date header over it, the row of line blocks under it, the page's dark
// background, and the steps both kinds take alike (the plot's look, a line
// per used block, the blocks and the vertical cursor, the layout at any
// size). Each page keeps its own time axis, the source of its lines and its
// own controls.
#pragma once

#include "pages/page_factory.h"
#include "widgets/dyna_plot.h"
#include "widgets/graph_logic.h"
#include "widgets/plot_settings.h"
#include "widgets/trend_blocks_widget.h"

#include <QString>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;

namespace pages {

// The channel indices of a page's eight places from a screen's positions;
// indices outside the channel table count as empty places.
std::array<int, trends::kPageLines> pageChannels(const std::vector<int>& positions);

// A graph page as designed, in dialog units: the whole page, the plot along
// its top and the blocks under it.
struct GraphPageShape {
    int width = 0;
    int height = 0;
    int plotHeight = 0;
    trends::BlockLayout blocks;
};

class GraphPageFrame : public QWidget {
    Q_OBJECT
public:
    trends::CDynaPlot& plot() const { return *m_plot; }
    trends::TrendBlocks& blocks() const { return *m_blocks; }
    const trends::LineMap& lines() const { return m_map; }
    QString headerText() const;

protected:
    GraphPageFrame(const shell::PageContext& ctx, bool discrete, const GraphPageShape& shape, QWidget* parent);

    core::ChannelTable& table() const { return m_table; }
    platform::Clock& clock() const { return m_clock; }
    bool discrete() const { return m_discrete; }
    const trends::PlotSettings& look() const { return m_look; }
    // The clock's present as an automation date.
    double now() const;
    // Replaces the header the frame wrote for the cursor's moment.
    void setHeaderText(const QString& text);

    // The plot's key bindings, colours, grid and value range.
    void applyLook(const std::vector<trends::KeyBinding>& keys, const trends::ValueRange& range);
    void setValueRange(const trends::ValueRange& range);
    // Adds the line of block k with the block's colour and style; on a
    // discrete page it is drawn as steps on its band (base 2k). Returns the
    // plot's line number.
    int addBlockLine(int k, double x0, double dx, const double* data, int n);
    // The legend, a block per used place (the others hidden), the names of the
    // bands on a discrete page, and the free vertical cursor.
    void showBlocks();
    // The page at its design size.
    void resizeToDesign();

    // The cursor moved to x (the header shows its time already).
    virtual void onCursorMoved(double x) = 0;
    virtual void onKey(int code) = 0;
    // Places the page's own controls for a scale of (sx, sy) pixels per
    // dialog unit, after the frame placed the plot, header and blocks.
    virtual void placeControls(double sx, double sy);

    void resizeEvent(QResizeEvent*) override;

private:
    void toggleLine(int k);
    void selectLine(int k);

    core::ChannelTable& m_table;
    platform::Clock& m_clock;
    const bool m_discrete;
    const GraphPageShape m_shape;
    const trends::LineMap m_map;
    const trends::PlotSettings m_look;
    trends::CDynaPlot* m_plot = nullptr;
    QLabel* m_header = nullptr;
    trends::TrendBlocks* m_blocks = nullptr;
};

// The line colour (OLE) and style of a channel on every graph page: the
// trend colours of the settings taken by channel number, not by the place on
// a page, so that a channel is drawn alike wherever it is shown. Channels
// past the eighth take the same colours with their hue turned, a turn per
// round of eight, so that neighbours on a page stay apart.
std::int32_t channelColour(const trends::PlotSettings& look, int channel);
int channelLineStyle(const trends::PlotSettings& look, int channel);

// What a channel's plot line stands for: its name, unit, range and decimals.
trends::CDynaPlot::LineInfo lineInfo(const core::ChannelRecord& r);

} // namespace pages
