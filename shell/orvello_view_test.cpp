/*
 * Drives COrvelloView with in-memory settings, a fake clock and a factory of stub pages, and
 * checks which page exists after each command and tab change. Stub pages log their making and
 * their end into one event list, so a test can compare the order of both. A test fills screens
 * first, then calls view(), which builds the view on demand. The expected numbers rest on a screen
 * number being kind * 256 + tab index, with command 601 standing for kind 0 and 605 for kind 4.
 */
#include "shell/orvello_view.h"

#include "shell/channel_list_page.h"

#include "platform/fake_clock.h"
#include "platform/memory_settings.h"

#include <QLabel>
#include <QTabBar>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

// Builds a screen whose first slots hold the given channel indexes; the slots after them, up to
// kStationScreenCapacity, stay -1 (empty). The list must not be longer than that capacity, because
// std::copy does not check.
formats::CDisplayScreen screen(int number, std::string name, std::vector<std::int32_t> taken = {})
{
    formats::CDisplayScreen s;
    s.number = static_cast<std::uint16_t>(number);
    s.name = std::move(name);
    s.slotCount = static_cast<std::int32_t>(taken.size());
    s.positions.assign(formats::kStationScreenCapacity, -1);
    std::copy(taken.begin(), taken.end(), s.positions.begin());
    return s;
}

// Records every page made and destroyed, in order.
class ViewTest : public ::testing::Test {
protected:
    ViewTest()
    {
        std::vector<core::ChannelDescription> channels(3);
        channels[0].code = "T1";
        channels[0].name = "Температура";
        channels[1].code = "P1";
        channels[2].code = "L1";
        table.load(channels, 1);
        // Each kind gets the same stub, so the log tells kinds apart by screen number alone: 1024
        // is kind 4, 0 is kind 0.
        for (int kind = 0; kind < kPageKinds; ++kind)
            factory.add(kind, [this](const PageContext& ctx, QWidget* parent) {
                auto* page = new QWidget(parent);
                const std::string tag = std::to_string(ctx.screenNumber);
                events.push_back("make " + tag);
                positions = ctx.positions;
                // The handler runs long after the maker has returned, so it keeps its own copy of
                // tag instead of reading ctx.
                QObject::connect(page, &QObject::destroyed, [this, tag] { events.push_back("destroy " + tag); });
                return page;
            });
    }

    // Builds the view at the first call, so a test can still replace screens or factory before
    // that. The callbacks of the context stay unset.
    COrvelloView& view()
    {
        if (!m_view)
            m_view = std::make_unique<COrvelloView>(screens, factory,
                PageContext{table, settings, clock, 1, 0, 0, {}, {}, {}, {}, {}});
        return *m_view;
    }
    QStringList tabTexts()
    {
        QStringList t;
        for (int i = 0; i < view().tabBar()->count(); ++i)
            t << view().tabBar()->tabText(i);
        return t;
    }
    // Hands the log over and leaves it empty, so a later call would return just what happened in
    // between.
    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

    core::ChannelTable table;
    platform::MemorySettings settings;
    platform::FakeClock clock;
    formats::ScreenSet screens;
    PageFactory factory;
    std::vector<std::string> events;
    std::vector<int> positions;
    // Declared last and therefore destroyed first: a page that goes down with the view still
    // writes to events, and the context refers to table, settings and clock.
    std::unique_ptr<COrvelloView> m_view;
};

using Events = std::vector<std::string>;

TEST_F(ViewTest, NothingIsShownBeforeTheFirstChoice)
{
    screens = {screen(1024, "Панель 1")};
    EXPECT_EQ(view().tabBar()->count(), 0);
    EXPECT_EQ(view().currentPage(), nullptr);
    EXPECT_EQ(view().currentCommand(), 0);
    EXPECT_FALSE(view().hintText().isEmpty());
}

// The log must read make, destroy, make: the old page is gone before its successor is built, so
// the two never exist side by side.
TEST_F(ViewTest, SameKindTwiceDestroysThePageBeforeMakingItAgain)
{
    screens = {screen(1024, "Панель 1")};
    view().showKind(605);
    view().showKind(605);
    EXPECT_EQ(takeEvents(), (Events{"make 1024", "destroy 1024", "make 1024"}));
    EXPECT_NE(view().currentPage(), nullptr);
    EXPECT_TRUE(view().hintText().isEmpty());
}

// Kind 4 leaves on tab 2, screen 4 * 256 + 2 = 1026. Coming back must make 1026 directly, with no
// 1024 made on the way.
TEST_F(ViewTest, EachKindComesBackOnItsRememberedTab)
{
    screens = {screen(0, "Тренд 1"), screen(1024, "Котёл"), screen(1025, "Насосы"), screen(1026, "Сушка")};
    view().showKind(605);
    EXPECT_EQ(tabTexts(), (QStringList{"Котёл", "Насосы", "Сушка"}));
    view().tabBar()->setCurrentIndex(2);
    EXPECT_EQ(view().rememberedTab(4), 2);
    view().showKind(601);
    EXPECT_EQ(tabTexts(), QStringList{"Тренд 1"});
    view().showKind(605);
    EXPECT_EQ(view().tabBar()->currentIndex(), 2);
    EXPECT_EQ(takeEvents(), (Events{"make 1024", "destroy 1024", "make 1026", "destroy 1026", "make 0",
                                "destroy 0", "make 1026"}));
}

// Command 603 is kind 2, whose screens would start at 512. None exists, yet the page of kind 4
// must still go and the command must change.
TEST_F(ViewTest, KindWithoutScreensShowsEmptyStripAndNoPage)
{
    screens = {screen(1024, "Панель 1")};
    view().showKind(605);
    view().showKind(603);
    EXPECT_EQ(view().tabBar()->count(), 0);
    EXPECT_EQ(view().currentPage(), nullptr);
    EXPECT_EQ(view().currentCommand(), 603);
    EXPECT_EQ(takeEvents(), (Events{"make 1024", "destroy 1024"}));
    EXPECT_TRUE(view().hintText().contains(QStringLiteral("Вертикальные шкалы")));
}

// The first tab takes its text from the first screen in the list, 1025, but opens number 4 * 256 +
// 0 = 1024.
TEST_F(ViewTest, TabStandsForItsIndexNotForTheScreenNamedOnIt)
{
    screens = {screen(1025, "Второй"), screen(1024, "Первый")};
    view().showKind(605);
    EXPECT_EQ(view().tabBar()->tabText(0), QStringLiteral("Второй"));
    EXPECT_EQ(takeEvents(), Events{"make 1024"});
}

// Two screens give two tabs, standing for 1024 and 1025, so screen 1026 has no tab of its own
// here.
TEST_F(ViewTest, MissingScreenNumberShowsNoPageAndKeepsTheTab)
{
    screens = {screen(1024, "Первый"), screen(1026, "Третий")};
    view().showKind(605);
    view().tabBar()->setCurrentIndex(1); // stands for 1025, which no screen has
    EXPECT_EQ(view().currentPage(), nullptr);
    EXPECT_EQ(view().tabBar()->currentIndex(), 1);
    EXPECT_EQ(takeEvents(), (Events{"make 1024", "destroy 1024"}));
    EXPECT_TRUE(view().hintText().contains(QStringLiteral("1025")));
}

TEST_F(ViewTest, PageGetsItsKindsSlotCountAndOnlyLoadedChannels)
{
    // Channel 7 is past the three loaded ones; -5 is no channel at all.
    screens = {screen(512, "Шкалы", {2, 7, 0, -5})};
    view().showKind(603);
    // Kind 2 takes 16 slots (pageSlots) although the screen fills four; the remaining ones arrive
    // as -1.
    ASSERT_EQ(positions.size(), 16u);
    EXPECT_EQ(std::vector<int>(positions.begin(), positions.begin() + 5), (std::vector<int>{2, -1, 0, -1, -1}));
}

TEST_F(ViewTest, KindWithoutItsPageShowsTheChannelsWithLiveValues)
{
    // With an empty factory no kind has a maker, which brings up the channel list page.
    factory = PageFactory{};
    screens = {screen(1280, "Архив", {0, 2})};
    table.at(0).decimals = 1;
    table.at(0).value = 12.34;
    view().showKind(606);
    auto* page = qobject_cast<ChannelListPage*>(view().currentPage());
    ASSERT_NE(page, nullptr);
    auto* grid = page->findChild<QTableWidget*>();
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("T1"));
    // 12.34 with one decimal reads "12.3". Row 1 is channel 2, which has no value yet.
    EXPECT_EQ(grid->item(0, 3)->text(), QStringLiteral("12.3"));
    EXPECT_EQ(grid->item(1, 3)->text(), QStringLiteral("нет данных"));
    // A value set after the page was made has to show up through refresh(), on the same page and
    // grid.
    table.at(2).value = 5.0;
    page->refresh();
    EXPECT_EQ(grid->item(1, 3)->text(), QStringLiteral("5"));
}

} // namespace
} // namespace shell
