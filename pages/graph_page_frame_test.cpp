/*
 * Runs the frame through a minimal page made from a small channel table, in-memory settings and a
 * fake clock. The probe page goes through the set-up steps of a real page in its constructor and
 * records the header text and scale it is handed. The tests then resize the page, move the plot's
 * cursor or emit the blocks' signals, and compare the state of plot, blocks and header. Widgets
 * need a QApplication to exist before they are made.
 */
#include "pages/graph_page_frame.h"

#include "platform/fake_clock.h"
#include "platform/memory_settings.h"
#include "widgets/ole_date.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pages {
namespace {

TEST(PageChannels, PlacesOutsideTheTableOrMissingAreEmpty)
{
    // 199 is the last index accepted and 200 the first refused. The last case has nine positions,
    // of which the ninth is dropped, and shows that a repeated channel is kept in each of its
    // places.
    struct Case {
        std::vector<int> positions;
        std::array<int, trends::kPageLines> channels;
    } const cases[] = {
        {{}, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {{0, 5, -1, 199}, {0, 5, -1, 199, -1, -1, -1, -1}},
        {{200, -2, 7, 1000, 3, 3, 3, 3, 9}, {-1, -1, 7, -1, 3, 3, 3, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageChannels(c.positions), c.channels) << c.positions.size() << " positions";
}

// The least page on the frame: it records what the frame hands it.
class ProbePage final : public GraphPageFrame {
public:
    // Lines are added before showBlocks(), and usedBlocks() supplies the places, so that
    // addBlockLine() meets no empty one.
    ProbePage(const shell::PageContext& ctx, bool discrete, const GraphPageShape& shape)
        : GraphPageFrame(ctx, discrete, shape, nullptr)
    {
        applyLook(trends::discreteKeyBindings(), trends::kAnalogValueRange);
        for (int k : lines().usedBlocks()) {
            static const double kData[] = {10, 20, 30};
            // The x axis counts days, so 1 / 86400 puts the three samples one second apart.
            addBlockLine(k, trends::toOleDate(2026, 3, 5), 1 / 86400.0, kData, 3);
        }
        showBlocks();
        resizeToDesign();
    }

    std::vector<QString> headersSeen;
    std::pair<double, double> scale{0, 0};

private:
    // The header is read during the call itself; were the frame to write it afterwards, the
    // recorded text would be the old one.
    void onCursorMoved(double) override { headersSeen.push_back(headerText()); }
    void onKey(int) override {}
    void placeControls(double sx, double sy) override { scale = {sx, sy}; }
};

// Owns what the page refers to. Each test declares it before the page, so that the page is
// destroyed first.
struct Fixture {
    core::ChannelTable table;
    platform::MemorySettings settings;
    platform::FakeClock clock;

    Fixture()
    {
        std::vector<core::ChannelDescription> channels(3);
        for (std::size_t i = 0; i < channels.size(); ++i) {
            channels[i].code = "K" + std::to_string(i);
            channels[i].scaleHigh = 100;
        }
        table.load(channels, 1);
        clock.set(2026, 3, 5, 12, 0, 0);
    }
    // The tests pass the returned context as a temporary; the table, settings and clock it refers
    // to live on in the fixture.
    shell::PageContext context(std::vector<int> positions)
    {
        return shell::PageContext{table, settings, clock, 1, 0, 0, "Экран", std::move(positions), {}, {}, {}};
    }
};

// Eight blocks, 80 units apart, fill the width of 640, and their rows start 4 units below the
// plot.
GraphPageShape shape(int height, int plotHeight)
{
    GraphPageShape s;
    s.width = 640;
    s.height = height;
    s.plotHeight = plotHeight;
    for (int k = 0; k < trends::kPageLines; ++k)
        s.blocks.x[static_cast<std::size_t>(k)] = 80 * k;
    s.blocks.nameY = plotHeight + 4;
    s.blocks.lampY = plotHeight + 4;
    s.blocks.valueY = plotHeight + 16;
    return s;
}

TEST(GraphPageFrame, PlotAndPageControlsFollowTheSizeOfThePage)
{
    Fixture f;
    for (const auto& [height, plotHeight] : {std::pair{400, 350}, std::pair{406, 366}}) {
        // The second shape has a height that does not scale to whole pixels: 406 * 1.625 = 659.75,
        // cut to 659.
        ProbePage page(f.context({0, 1}), false, shape(height, plotHeight));
        // Natural size: 1.5 × 1.625 pixels per dialog unit.
        EXPECT_EQ(page.size(), QSize(960, static_cast<int>(height * 1.625)));
        for (const QSize size : {QSize(960, 650), QSize(1920, 1000), QSize(500, 300)}) {
            page.resize(size);
            // Qt holds back the resize event of a hidden widget until it is shown, so the layout
            // can be checked only after this.
            page.show();
            QApplication::processEvents();
            const double sy = size.height() / static_cast<double>(height);
            EXPECT_EQ(page.plot().geometry(), QRect(0, 0, size.width(), static_cast<int>(plotHeight * sy)));
            EXPECT_DOUBLE_EQ(page.scale.first, size.width() / 640.0);
            EXPECT_DOUBLE_EQ(page.scale.second, sy);
            // At a height of 300 on the 400 unit page the plot is 262 pixels high (262.5 cut), and
            // bottom() is 261, its last row.
            EXPECT_GE(page.blocks().codeLabel(0)->y(), page.plot().geometry().bottom()) << size.height();
        }
    }
}

TEST(GraphPageFrame, HeaderShowsTheCursorTimeBeforeThePageReadsIt)
{
    Fixture f;
    ProbePage page(f.context({0, -1, 2}), false, shape(400, 350));
    const double noon = trends::toOleDate(2026, 3, 5, 12, 0, 0);
    page.plot().moveCursor(noon, 50);
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(page.headersSeen.empty());
    EXPECT_EQ(page.headersSeen.back(), page.headerText());
    EXPECT_EQ(page.headerText().toStdString(), trends::cursorHeaderText(trends::fromOleDate(noon)));
}

TEST(GraphPageFrame, ABlockClickTogglesItsLineAndAnEmptyPlaceHasNone)
{
    Fixture f;
    // Place 1 is empty: place 2 draws plot line 1.
    ProbePage page(f.context({0, -1, 2}), true, shape(400, 350));
    EXPECT_FALSE(page.blocks().shown(1));
    EXPECT_EQ(page.plot().lineCount(), 2);

    // Emitting the signal takes the place of a mouse click and runs the frame's slot at once.
    emit page.blocks().clicked(2);
    EXPECT_FALSE(page.plot().lineVisible(1));
    EXPECT_TRUE(page.plot().lineVisible(0));
    EXPECT_FALSE(page.blocks().lit(2));
    emit page.blocks().clicked(2);
    EXPECT_TRUE(page.plot().lineVisible(1));
    EXPECT_TRUE(page.blocks().lit(2));

    emit page.blocks().selected(2);
    EXPECT_EQ(page.blocks().selectedBlock(), 2);
    // The same block a second time takes the selection back.
    emit page.blocks().selected(2);
    EXPECT_EQ(page.blocks().selectedBlock(), -1);
    // An empty place neither toggles nor selects anything.
    emit page.blocks().clicked(1);
    emit page.blocks().selected(1);
    EXPECT_TRUE(page.plot().lineVisible(0));
    EXPECT_TRUE(page.plot().lineVisible(1));
    EXPECT_EQ(page.blocks().selectedBlock(), -1);
}

} // namespace
} // namespace pages
