/*
 * Tests the panel page against a real channel table, with a fake clock where an alarm board is
 * needed. Tests store values in the table, build a page or call refresh() by hand, and then read
 * the blocks' widgets and lamp states. No event loop runs between the steps, so the refresh and
 * blink timers never fire and a lamp that has just started blinking stays lit. Set-point tests act
 * through the dialog or through mouse events sent straight to a block.
 */
#include "indicators/panel_page.h"

#include "core/alarm_board.h"
#include "indicators/bar_page.h"
#include "widgets/ci_led_rectangle_x.h"
#include "widgets/ci_seven_segment_analog_x.h"
#include "indicators/indicator_pages.h"
#include "indicators/indicator_test_table.h"
#include "indicators/setpoint_dialog.h"
#include "platform/fake_clock.h"
#include "platform/memory_settings.h"
#include "pages/page_factory.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>

namespace indicators {
namespace {

using testing::describe;
using testing::TestChannel;

// Supplies ten loaded channels and a page maker whose handler plays the station. Pages hold a
// reference to the table, so they must be gone before the fixture is; as locals of a test body
// they are.
class PanelPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<core::ChannelDescription> channels;
        for (int i = 0; i < 10; ++i)
            channels.push_back(describe({"TT" + std::to_string(i), "°C"}));
        // The fields are filled by position: scale 0 to 100, technical limits 20 to 80, alarm
        // limits 10 to 90, then the decimals. Channel 3 thus has two decimals, and the final false
        // makes channel 5 a set-point.
        channels[3] = describe({"PT3", "кПа", 0, 100, 20, 80, 10, 90, 2});
        channels[5] = describe({"SP5", "%", 0, 100, 20, 80, 10, 90, 1, false});
        table.load(channels, 10);
    }

    std::unique_ptr<CPanelPage> page(std::vector<int> positions)
    {
        // The handler stores the value, clears `written` as for a write still waiting, and returns
        // an empty text, which means accepted. No alarm board is passed, so these pages derive
        // their lamps from the values.
        return std::make_unique<CPanelPage>(table, positions, [this](int c, double v) {
            calls.emplace_back(c, v);
            table.at(c).value.store(v);
            table.at(c).written.store(0);
            return std::string{};
        });
    }

    core::ChannelTable table;
    std::vector<std::pair<int, double>> calls;
};

// Uses isHidden() and not isVisible(): most pages here are never shown, and a child of an unshown
// page is not visible even if nothing hid it.
bool shown(const PanelBlock& b)
{
    return !b.codeLabel()->isHidden() && !b.valueDisplay()->isHidden() && !b.lamp(Lamp::Upper)->isHidden()
        && !b.lamp(Lamp::Lower)->isHidden() && !b.unitLabel()->isHidden();
}
// Not the negation of shown(): all five controls must be hidden, so a half-hidden block fails both
// checks. The cue is left out.
bool empty(const PanelBlock& b)
{
    return b.codeLabel()->isHidden() && b.valueDisplay()->isHidden() && b.lamp(Lamp::Upper)->isHidden()
        && b.lamp(Lamp::Lower)->isHidden() && b.unitLabel()->isHidden();
}

TEST_F(PanelPageTest, EmptyAndUnloadedPositionsShowOnlyTheBackground)
{
    // 12 is above lastIndex (9), 250 outside the table.
    auto p = page({3, -1, 7, 12, 250});
    EXPECT_TRUE(shown(p->block(0)));
    EXPECT_EQ(p->block(0).codeLabel()->text(), "PT3");
    EXPECT_EQ(p->block(0).unitLabel()->text(), "кПа");
    EXPECT_TRUE(empty(p->block(1)));
    EXPECT_TRUE(shown(p->block(2)));
    EXPECT_EQ(p->block(2).codeLabel()->text(), "TT7");
    EXPECT_EQ(p->block(2).codeLabel()->textFormat(), Qt::PlainText) << "texts from the channel base are not markup";
    // Blocks 3 and 4 carry the positions 12 and 250; from block 5 on the list has run out and the
    // page filled in -1.
    for (int i = 3; i < CPanelPage::kBlocks; ++i) {
        EXPECT_TRUE(empty(p->block(i))) << i;
        EXPECT_EQ(p->channelOf(i), -1) << i;
    }
}

TEST_F(PanelPageTest, ValueShownWithTheChannelsDecimals)
{
    // Stored before the page is made, because the constructor does the first refresh.
    table.at(3).value.store(12.346);
    auto p = page({3, 1});
    EXPECT_EQ(p->block(0).valueDisplay()->decimals(), 2);
    // The text is padded to six digits, and the point does not count as one, hence two leading
    // spaces before 12.35.
    EXPECT_EQ(p->block(0).valueDisplay()->shownText(), "  12.35");
    EXPECT_EQ(p->block(1).valueDisplay()->decimals(), 0);
    EXPECT_EQ(p->block(1).valueDisplay()->shownText(), "------"); // not acquired yet: no value
}

TEST_F(PanelPageTest, NoValueShowsDashesAndLightsNoLamp)
{
    // Limits 10 … 90 on every channel but PT3; the marker lies above them all.
    bool acquiring = true;
    for (int i = 0; i < 10; ++i)
        table.at(i).value.store(50);
    table.at(1).value.store(core::kNoValue);
    table.at(2).value.store(95);
    table.at(5).value.store(40);
    // The lambda reads the local flag by reference, so a later change takes effect at the next
    // refresh. The empty second function counts as an open link.
    CPanelPage p(table, {1, 2, 5}, [](int, double) { return std::string{}; }, nullptr,
        {[&] { return acquiring; }, {}});
    struct Expect {
        int block;
        const char* text;
        bool upperLit;
    };
    auto check = [&](std::initializer_list<Expect> cases) {
        for (const Expect& e : cases) {
            SCOPED_TRACE(e.block);
            EXPECT_EQ(p.block(e.block).valueDisplay()->shownText(), e.text);
            EXPECT_EQ(p.block(e.block).lamp(Lamp::Upper)->isLit(), e.upperLit);
            // With a value in alarm the upper lamp is both lit and blinking, as no tick has
            // darkened it yet; one expected flag covers both.
            EXPECT_EQ(p.lamps().blinking(e.block, Lamp::Upper), e.upperLit);
            EXPECT_FALSE(p.block(e.block).lamp(Lamp::Lower)->isLit());
        }
    };
    check({{0, "------", false}, {1, "    95", true}, {2, "   40.0", false}});
    // After Stop a measured channel's last value is no longer measured; the
    // set-point keeps the value it was given.
    acquiring = false;
    // The table still holds 95 for channel 2. Only the activity flag changed, and that alone must
    // blank the value and quiet the lamp.
    p.refresh();
    check({{0, "------", false}, {1, "------", false}, {2, "   40.0", false}});
}

TEST_F(PanelPageTest, LampsShowAlarmsUntilAckAndReturn)
{
    // 50 lies strictly between the limits 10 and 90, so only channel 1, at 95, starts a lamp.
    for (int i = 0; i < 10; ++i)
        table.at(i).value.store(50);
    table.at(1).value.store(95);
    auto p = page({0, 1});
    const CiLedRectangleX* upper = p->block(1).lamp(Lamp::Upper);
    EXPECT_TRUE(upper->isLit());
    EXPECT_TRUE(p->lamps().blinking(1, Lamp::Upper));
    EXPECT_FALSE(p->block(0).lamp(Lamp::Upper)->isLit());

    p->acknowledge();
    EXPECT_EQ(p->lamps().state(1, Lamp::Upper), LampState::Acknowledged);
    // The value is still 95, so this refresh must keep the acknowledged lamp lit and not start it
    // blinking again.
    p->refresh();
    EXPECT_TRUE(upper->isLit());

    // Back at 50, strictly inside the limits, the acknowledged lamp may go quiet. Without the
    // acknowledgement it would have gone on blinking.
    table.at(1).value.store(50);
    p->refresh();
    EXPECT_FALSE(upper->isLit());
    EXPECT_EQ(p->lamps().state(1, Lamp::Upper), LampState::Quiet);
}

TEST_F(PanelPageTest, LampsFollowTheStationsAlarmStateSoEveryPageAgrees)
{
    platform::FakeClock clock;
    core::AlarmBoard board(clock);
    for (int i = 0; i < 10; ++i)
        table.at(i).value.store(50);
    // Block 2 shows channel 3, and channel 2 is on no block, so block numbers and channel numbers
    // differ here. The null handler leaves the pages without input.
    auto make = [&] { return std::make_unique<CPanelPage>(table, std::vector<int>{0, 1, 3}, nullptr, nullptr,
                          StationActivity{}, &board); };
    auto first = make();
    EXPECT_EQ(first->lamps().state(1, Lamp::Upper), LampState::Quiet);

    // An alarm that came and went while another page was shown.
    board.raise(1, core::kUpperLimit);
    board.clear(1);
    board.raise(2, core::kLowerLimit); // channel 3 (block 2), still in alarm
    // The first page never refreshed after the alarms were raised. Whatever the second one shows
    // must therefore come from the board.
    first.reset();
    auto second = make();
    EXPECT_TRUE(second->lamps().blinking(1, Lamp::Upper));
    EXPECT_FALSE(second->lamps().blinking(1, Lamp::Lower));
    EXPECT_EQ(second->lamps().state(2, Lamp::Upper), LampState::Quiet);
    EXPECT_EQ(second->lamps().state(2, Lamp::Lower), LampState::Quiet); // the board knows channel 2, not 3
    board.raise(3, core::kLowerLimit);
    second->refresh();
    EXPECT_TRUE(second->lamps().blinking(2, Lamp::Lower));

    // ACK on one page acknowledges in the station: another page sees it too.
    auto third = make();
    // The third page already exists and its lamps blink. It learns of the acknowledgement only
    // through its own refresh, while the second page refreshes inside acknowledge().
    second->acknowledge();
    EXPECT_EQ(board.summary().unacknowledged, 0);
    third->refresh();
    for (const CPanelPage* p : {second.get(), third.get()}) {
        EXPECT_EQ(p->lamps().state(1, Lamp::Upper), LampState::Quiet);  // gone and acknowledged: dark
        EXPECT_FALSE(p->block(1).lamp(Lamp::Upper)->isLit());
        EXPECT_EQ(p->lamps().state(2, Lamp::Lower), LampState::Acknowledged); // lasting: lit, not blinking
        EXPECT_TRUE(p->block(2).lamp(Lamp::Lower)->isLit());
    }
    // Acknowledged elsewhere (the window's item, the headless command): the next refresh shows it.
    board.raise(0, core::kUpperLimit);
    // A new alarm on channel 0 blinks although an earlier acknowledgement went through the same
    // board: acknowledging covers only what was raised before it.
    third->refresh();
    EXPECT_TRUE(third->lamps().blinking(0, Lamp::Upper));
    board.acknowledge();
    third->refresh();
    EXPECT_EQ(third->lamps().state(0, Lamp::Upper), LampState::Acknowledged);
    // No value shows no alarm, whatever the station's state.
    table.at(0).value.store(core::kNoValue);
    // The board still holds the acknowledged alarm of channel 0, but NaN takes the page's other
    // path, which turns both lamps off.
    third->refresh();
    EXPECT_FALSE(third->block(0).lamp(Lamp::Upper)->isLit());
}

TEST_F(PanelPageTest, SetpointBlockTakesAValueAndShowsThePendingWrite)
{
    table.at(5).value.store(40);
    auto p = page({4, 5});
    EXPECT_FALSE(p->block(0).isSettable());
    EXPECT_EQ(p->enterSetpoint(0), nullptr) << "a measured channel takes no input";
    ASSERT_TRUE(p->block(1).isSettable());
    EXPECT_EQ(p->block(1).cue(), SetpointCue::Ready);

    // The call returns with the dialog still open, so the test can fill it in like a user.
    SetpointDialog* d = p->enterSetpoint(1);
    ASSERT_NE(d, nullptr);
    // The edit starts from the stored 40, written with the channel's one decimal.
    EXPECT_EQ(d->valueEdit()->text(), "40.0");
    d->valueEdit()->setText("62.5");
    // Accepting runs the handler and then refreshes the block, so the checks below need no
    // refresh() of their own. The dialog deletes itself on closing, so d is not used afterwards.
    d->accept();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(5, 62.5));
    EXPECT_EQ(p->block(1).cue(), SetpointCue::Pending);
    EXPECT_EQ(p->block(1).cueLabel()->text(), "запись…");
    EXPECT_EQ(p->block(1).valueDisplay()->shownText(), "   62.5");

    table.at(5).written.store(1); // the polling loop wrote it
    // Setting `written` emits no signal; the cue changes only when the block is next refreshed.
    p->refresh();
    EXPECT_EQ(p->block(1).cue(), SetpointCue::Ready);
}

TEST_F(PanelPageTest, SetpointBlockShowsTheValueReadBackFromItsController)
{
    auto p = page({5});
    EXPECT_EQ(p->block(0).valueDisplay()->shownText(), "------") << "not read back yet";
    // Puts in a value as if the controller had reported it, without going through the handler. The
    // cue must therefore not turn to pending.
    ASSERT_TRUE(table.storeReadBack(5, 80.0));
    p->refresh();
    EXPECT_EQ(p->block(0).valueDisplay()->shownText(), "   80.0");
    EXPECT_EQ(p->block(0).cue(), SetpointCue::Ready) << "a value read back waits for no write";
    SetpointDialog* d = p->enterSetpoint(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->valueEdit()->text(), "80.0") << "the dialog starts from the controller's value";
}

TEST_F(PanelPageTest, CueSaysWhenTheLinkIsNotOpen)
{
    bool acquiring = true;
    bool open = false;
    // A write is waiting from the start, which shows that a closed link takes precedence over it
    // in the cue.
    table.at(5).written.store(0);
    CPanelPage p(table, {5}, [](int, double) { return std::string{}; }, nullptr,
        {[&] { return acquiring; }, [&] { return open; }});
    EXPECT_EQ(p.block(0).cue(), SetpointCue::NoLink);
    EXPECT_EQ(p.block(0).cueLabel()->text(), "нет связи");
    open = true;
    p.refresh();
    EXPECT_EQ(p.block(0).cueLabel()->text(), "запись…");
    // `open` stays true here, so stopping acquisition is enough by itself to show the missing
    // link.
    acquiring = false; // Stop: the port is closed with the run
    p.refresh();
    EXPECT_EQ(p.block(0).cue(), SetpointCue::NoLink);
}

TEST_F(PanelPageTest, DoubleClickOpensTheEntryOnlyOnASetpointBlock)
{
    auto p = page({4, 5});
    auto doubleClick = [&](int i) {
        // block() gives only const access, while sendEvent() needs a mutable receiver.
        auto* b = const_cast<PanelBlock*>(&p->block(i));
        const QPointF at(b->width() / 2.0, b->height() / 2.0);
        QMouseEvent e(QEvent::MouseButtonDblClick, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(b, &e);
        // An opened dialog is a child of the page, so counting children tells whether the event
        // opened one.
        return p->findChildren<SetpointDialog*>().size();
    };
    p->resize(1200, 700);
    EXPECT_EQ(doubleClick(0), 0);
    // The click lands in the middle of the block, outside the cue: a double-click counts anywhere
    // on a settable block.
    EXPECT_EQ(doubleClick(1), 1);
}

TEST_F(PanelPageTest, SingleClickOnTheCueOpensTheEntry)
{
    auto p = page({5});
    p->resize(1200, 700);
    // Qt holds back the resize event of a hidden widget until it is shown. Showing the page lays
    // out the blocks and gives the cue the geometry that the press is tested against.
    p->show();
    auto press = [&](QPointF at) {
        auto* b = const_cast<PanelBlock*>(&p->block(0));
        QMouseEvent e(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(b, &e);
        return p->findChildren<SetpointDialog*>().size();
    };
    // In design units the cue starts at (82, 31), so a point near the upper left corner is well
    // outside it.
    EXPECT_EQ(press(QPointF(3, 3)), 0u) << "a click beside the cue opens nothing";
    EXPECT_EQ(press(QRectF(p->block(0).cueLabel()->geometry()).center()), 1u);
}

TEST_F(PanelPageTest, WithoutAHandlerNoBlockTakesInput)
{
    // The empty braces make an empty handler. Channel 5 is a set-point, so only the missing
    // handler can keep the block from being settable.
    CPanelPage p(table, {5}, {});
    EXPECT_FALSE(p.block(0).isSettable());
    EXPECT_EQ(p.enterSetpoint(0), nullptr);
}

TEST_F(PanelPageTest, FactoryMakesTheThreeIndicatorPages)
{
    shell::PageFactory factory;
    indicators::registerIndicatorPages(factory);
    platform::MemorySettings settings;
    platform::FakeClock clock;
    for (int kind : {2, 3, 4}) {
        // Each kind gets a list of its own length, all empty but for channel 3 in the first place.
        std::vector<int> positions(static_cast<std::size_t>(shell::pageSlots(kind)), -1);
        positions[0] = 3;
        const shell::PageContext ctx{table, settings, clock, 10, kind, kind * 256, "", positions, {}, {}, {}};
        // With no parent given, the unique_ptr is the sole owner of the page.
        std::unique_ptr<QWidget> w(factory.create(ctx, nullptr));
        ASSERT_NE(w, nullptr) << kind;
        // The casts check the concrete class, so two makers registered under each other's kind
        // would be noticed.
        const bool rightPage = kind == 2 ? dynamic_cast<CVerticalBarPage*>(w.get()) != nullptr
            : kind == 3                  ? dynamic_cast<CHorizontalBarPage*>(w.get()) != nullptr
                                         : dynamic_cast<CPanelPage*>(w.get()) != nullptr;
        EXPECT_TRUE(rightPage) << kind;
    }
    // Kind 0 was never added, so the factory must not claim to have it.
    EXPECT_FALSE(factory.has(0));
}

} // namespace
} // namespace indicators
