/*
 * Checks the bar pages through their public accessors: which blocks are filled, what a block
 * shows, and how the state follows the value, the limits and a stop of acquisition. A fixture
 * loads a small channel table that each test changes directly before or after it builds a page.
 * Most checks need no visible window, as building a page or calling refresh() updates the widgets
 * at once; only the repaint test shows the page and runs the event loop. The linear gauge's limit
 * stretches are tested on their own, without a table.
 */
#include "indicators/bar_page.h"

#include "widgets/ci_led_bar_x.h"
#include "widgets/ci_linear_gauge_x.h"
#include "widgets/ci_seven_segment_analog_x.h"
#include "indicators/indicator_test_table.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace indicators {
namespace {

using testing::describe;

// The tests lean on the limits of the plainly described channels: 50 is normal, 85 technological
// and 95 an alarm. Channel 2 alone gets its own scale, limits and decimals. The table must be
// loaded before make(), because a page reads it while it is built.
class BarPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<core::ChannelDescription> channels;
        for (int i = 0; i < 6; ++i)
            channels.push_back(describe({"FT" + std::to_string(i), "м3/ч"}));
        channels[2] = describe({"PT2", "МПа", 0, 10, 2, 8, 1, 9, 2});
        table.load(channels, 10);
    }

    std::unique_ptr<CBarPage> make(bool vertical, std::vector<int> positions)
    {
        if (vertical)
            return std::make_unique<CVerticalBarPage>(table, positions);
        return std::make_unique<CHorizontalBarPage>(table, positions);
    }

    core::ChannelTable table;
};

// Asks isHidden() and not isVisible(): the page itself is not shown here, so isVisible() would be
// false for every control. The result is true only if all six controls agree.
bool hiddenControls(const BarBlock& b, bool hidden)
{
    return b.scaleGauge()->isHidden() == hidden && b.alarmGauge()->isHidden() == hidden
        && b.bar()->isHidden() == hidden && b.codeLabel()->isHidden() == hidden
        && b.valueDisplay()->isHidden() == hidden && b.unitLabel()->isHidden() == hidden;
}

TEST_F(BarPageTest, EmptySlotsShowOnlyTheirFrames)
{
    for (bool vertical : {true, false}) {
        // 7 is above lastIndex (5), 200 outside the table.
        auto page = make(vertical, {0, 1, 2, -1, 7, 200});
        // Blocks 3 to 5 have unusable positions and blocks 6 to 15 have no position at all; both
        // kinds must come out empty.
        for (int i = 0; i < CBarPage::kBlocks; ++i) {
            const bool used = i < 3;
            EXPECT_TRUE(hiddenControls(page->block(i), !used)) << i;
            EXPECT_FALSE(page->block(i).isHidden()) << "the frame stays, block " << i;
            EXPECT_EQ(page->channelOf(i), used ? i : -1);
        }
        EXPECT_EQ(page->block(2).codeLabel()->text(), "PT2");
        EXPECT_EQ(page->block(2).unitLabel()->text(), "МПа");
    }
}

TEST_F(BarPageTest, DecimalsOnValueDisplayAndScaleLabels)
{
    // Stored before the page is built, so the refresh in the constructor already picks it up. The
    // display rounds to 4.26, while the bar below keeps 4.256.
    table.at(2).value.store(4.256);
    auto page = make(true, {2});
    const BarBlock& b = page->block(0);
    EXPECT_EQ(b.valueDisplay()->decimals(), 2);
    EXPECT_EQ(b.valueDisplay()->shownText(), "   4.26");
    EXPECT_EQ(b.scaleGauge()->decimals(), 2);
    EXPECT_EQ(b.scaleGauge()->scaleLow(), 0);
    EXPECT_EQ(b.scaleGauge()->scaleHigh(), 10);
    EXPECT_EQ(b.scaleGauge()->upperLimit(), 8);
    EXPECT_EQ(b.scaleGauge()->lowerLimit(), 2);
    EXPECT_EQ(b.alarmGauge()->upperLimit(), 9);
    EXPECT_EQ(b.alarmGauge()->lowerLimit(), 1);
    EXPECT_EQ(b.bar()->scaleHigh(), 10);
    EXPECT_EQ(b.bar()->position(), 4.256);
}

TEST(LinearGauge, StretchesBeyondTheLimitsFollowTheValuesWhicheverWayTheScaleRuns)
{
    struct Case {
        double low, high, lowerLimit, upperLimit;
        double upperFrom, upperTo, lowerFrom, lowerTo;
    };
    // Each stretch is expected with its smaller value first, even on the falling scale. Limits
    // outside the scale are held at its ends, so 120 becomes 100 and the stretch 100 to 100 is
    // empty. Crossed limits are not swapped: the stretches 10 to 100 and 0 to 90 overlap.
    const Case cases[] = {
        {0, 100, 10, 90, 90, 100, 0, 10},
        {1000, 0, 210, 790, 790, 1000, 0, 210}, // scale runs down
        {0, 100, -5, 120, 100, 100, 0, 0},      // limits outside the scale
        {0, 100, 90, 10, 10, 100, 0, 90},       // limits the wrong way round
    };
    for (const Case& c : cases) {
        CiLinearGaugeX g(Qt::Vertical, CiLinearGaugeX::Look::Band, Qt::red);
        g.setScaleLow(c.low);
        g.setScaleHigh(c.high);
        g.setLowerLimit(c.lowerLimit);
        g.setUpperLimit(c.upperLimit);
        EXPECT_EQ(g.beyondUpperLimit().from, c.upperFrom) << c.low << ".." << c.high;
        EXPECT_EQ(g.beyondUpperLimit().to, c.upperTo) << c.low << ".." << c.high;
        EXPECT_EQ(g.beyondLowerLimit().from, c.lowerFrom) << c.low << ".." << c.high;
        EXPECT_EQ(g.beyondLowerLimit().to, c.lowerTo) << c.low << ".." << c.high;
    }
}

TEST_F(BarPageTest, HorizontalPageTestsThePrintedValue)
{
    // The value is 0.0000001 short of 80. Six decimals print it as 80.000000, so the horizontal
    // page sees the limit reached while the vertical page still sees a value below it.
    table.at(0).value.store(79.9999999);
    auto vertical = make(true, {0});
    auto horizontal = make(false, {0});
    EXPECT_EQ(vertical->state(0), BarState::Normal);
    EXPECT_EQ(vertical->block(0).bar()->barColour(), QColor(0, 255, 0));
    EXPECT_EQ(horizontal->state(0), BarState::Technological);
    EXPECT_EQ(horizontal->block(0).bar()->barColour(), QColor(255, 255, 0));
    // Both show the value itself.
    EXPECT_EQ(horizontal->block(0).bar()->position(), 79.9999999);
    EXPECT_EQ(horizontal->block(0).valueDisplay()->value(), 79.9999999);
}

TEST_F(BarPageTest, NoValueShowsDashesAnEmptyBarAndNoAlarmColour)
{
    // The marker lies above every alarm limit, and so would the last value
    // once acquisition stops: neither may look like an alarm.
    bool acquiring = true;
    table.at(0).value.store(95);
    for (bool vertical : {true, false}) {
        SCOPED_TRACE(vertical);
        // Set again on each pass, because the pass before ended with acquisition stopped.
        acquiring = true;
        // The lambda holds acquiring by reference, so the later assignment reaches the page
        // already built.
        const StationActivity activity{[&] { return acquiring; }, {}};
        std::unique_ptr<CBarPage> page;
        if (vertical)
            page = std::make_unique<CVerticalBarPage>(table, std::vector<int>{1, 0}, nullptr, activity);
        else
            page = std::make_unique<CHorizontalBarPage>(table, std::vector<int>{1, 0}, nullptr, activity);
        // The positions are 1, 0: block 0 shows channel 1, which never got a value, and block 1
        // shows channel 0 with its 95.
        EXPECT_EQ(page->block(0).valueDisplay()->shownText(), "------");
        EXPECT_TRUE(std::isnan(page->block(0).bar()->position()));
        EXPECT_EQ(page->state(0), BarState::NoValue);
        EXPECT_EQ(page->block(0).bar()->barColour(), QColor(128, 128, 128));
        EXPECT_EQ(page->state(1), BarState::Alarm);
        acquiring = false; // Stop
        page->refresh();
        EXPECT_EQ(page->state(1), BarState::NoValue);
        EXPECT_EQ(page->block(1).valueDisplay()->shownText(), "------");
    }
}

TEST_F(BarPageTest, RefreshReadsTheNewValue)
{
    auto page = make(false, {0});
    table.at(0).value.store(50);
    // Called by hand, as no event loop runs here to deliver the page's timer.
    page->refresh();
    EXPECT_EQ(page->state(0), BarState::Normal);
    EXPECT_EQ(page->block(0).valueDisplay()->shownText(), "    50");
    table.at(0).value.store(85);
    page->refresh();
    EXPECT_EQ(page->state(0), BarState::Technological);
}

// Counts the paint events of the widgets of one window.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window)
        : m_window(window)
    {
        // Installed on the application, the filter sees the events of every widget, so
        // eventFilter() has to pick out those of the one window. It returns false to let the
        // painting go ahead.
        qApp->installEventFilter(this);
    }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    std::map<QObject*, int> paints;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && o->isWidgetType() && static_cast<QWidget*>(o)->window() == m_window)
            ++paints[o];
        return false;
    }

private:
    QWidget* m_window;
};

TEST_F(BarPageTest, RefreshRepaintsOnlyWhatChanged)
{
    for (int i = 0; i < 6; ++i)
        table.at(i).value.store(50);
    auto page = make(true, {0, 1, 2, 3, 4, 5});
    page->resize(1200, 700);
    page->show();
    // Lets the first painting of the window finish before the counter starts.
    QApplication::processEvents();
    PaintCounter counter(page.get());

    page->refresh();
    QApplication::processEvents();
    EXPECT_TRUE(counter.paints.empty()) << "nothing changed, nothing repainted";

    // On a scale of 0 to 100 a step of 0.2 is at most 0.4 of a segment, even with the bar's
    // maximum of 200, and from 50 that does not change the rounded count.
    table.at(1).value.store(50.2); // same digits, same bar length
    table.at(3).value.store(70);   // new digits and bar length
    page->refresh();
    QApplication::processEvents();
    const BarBlock& b = page->block(3);
    // The size is checked first, because operator[] in the next lines would add an entry for a
    // widget that was not painted.
    EXPECT_EQ(counter.paints.size(), 2u);
    EXPECT_EQ(counter.paints[b.bar()], 1);
    EXPECT_EQ(counter.paints[b.valueDisplay()], 1);
}

} // namespace
} // namespace indicators
