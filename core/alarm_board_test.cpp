#include "core/alarm_board.h"

#include "platform/fake_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

class AlarmBoardTest : public ::testing::Test {
protected:
    AlarmBoardTest() { clock.set(2026, 3, 5, 7, 8, 9); }

    // Declared before board, which is constructed with a reference to it.
    platform::FakeClock clock;
    core::AlarmBoard board{clock};
};

TEST_F(AlarmBoardTest, AnAlarmGoneBeforeAckStaysUnacknowledgedUntilAck)
{
    std::vector<int> ackSeconds;
    std::vector<std::string> ackUsers;
    board.setAcknowledgeListener([&](const platform::LocalDateTime& t, const std::string& user) {
        ackSeconds.push_back(t.secondsOfDay());
        ackUsers.push_back(user);
    });

    board.raise(3, core::kUpperLimit);
    clock.advance(std::chrono::seconds(5));
    board.raise(3, core::kUpperLimit); // still the same alarm
    core::ChannelAlarm a = board.channel(3);
    EXPECT_TRUE(a.active);
    EXPECT_FALSE(a.acknowledged);
    EXPECT_EQ(a.limits, core::kUpperLimit);
    EXPECT_EQ(a.since.secondsOfDay(), 7 * 3600 + 8 * 60 + 9);
    EXPECT_EQ(board.summary().active, 1);
    EXPECT_EQ(board.summary().unacknowledged, 1);

    board.clear(3); // back to normal before anybody acknowledged
    a = board.channel(3);
    EXPECT_FALSE(a.active);
    EXPECT_FALSE(a.acknowledged);
    EXPECT_EQ(board.summary().active, 0);
    EXPECT_EQ(board.summary().unacknowledged, 1);

    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(board.acknowledge(), 1);
    EXPECT_TRUE(board.channel(3).acknowledged);
    EXPECT_EQ(board.summary().unacknowledged, 0);
    EXPECT_EQ(ackSeconds, std::vector<int>{7 * 3600 + 8 * 60 + 15});
    // Nothing left to acknowledge: no second acknowledgement.
    EXPECT_EQ(board.acknowledge("ivanov"), 0);
    EXPECT_EQ(ackSeconds.size(), 1u);
    // The listener hears who acknowledged: nobody named for the station's own operator.
    board.raise(4, core::kLowerLimit);
    EXPECT_EQ(board.acknowledge("ivanov"), 1);
    EXPECT_EQ(ackUsers, (std::vector<std::string>{"", "ivanov"}));
    EXPECT_EQ(board.summary().raised, 2u);
}

TEST_F(AlarmBoardTest, AckedAlarmStaysActiveAndANewOneIsUnacknowledgedAgain)
{
    board.raise(0, core::kLowerLimit);
    board.raise(1, core::kUpperLimit);
    board.raise(1, core::kLowerLimit); // overlapping limits: both at once
    EXPECT_EQ(board.channel(1).limits, core::kUpperLimit | core::kLowerLimit);
    // Three raises but two entries: acknowledge() counts channels, not reports.
    EXPECT_EQ(board.acknowledge(), 2);
    EXPECT_EQ(board.summary().active, 2);
    EXPECT_EQ(board.summary().unacknowledged, 0);

    board.clear(0);
    clock.advance(std::chrono::minutes(1));
    board.raise(0, core::kUpperLimit);
    const core::ChannelAlarm a = board.channel(0);
    EXPECT_FALSE(a.acknowledged);
    EXPECT_EQ(a.limits, core::kUpperLimit); // the new alarm's limit, not the old one's
    // 07:08:09 plus one minute; the new alarm took a new start time.
    EXPECT_EQ(a.since.minute, 9);
    // Channel 0 twice and channel 1 once; the second raise of channel 1 found it still active and
    // did not count.
    EXPECT_EQ(board.summary().raised, 3u);

    // Channels outside the table change nothing and read as quiet.
    const std::uint64_t changes = board.changes();
    board.raise(-1, core::kUpperLimit);
    board.raise(core::kChannelSlots, core::kUpperLimit);
    board.clear(5); // never in alarm
    EXPECT_EQ(board.changes(), changes);
    EXPECT_FALSE(board.channel(core::kChannelSlots).active);
}

TEST_F(AlarmBoardTest, StopEndsEveryAlarmAndTheLastPassLightsNoneUntilTheNextRun)
{
    int acks = 0;
    board.setAcknowledgeListener([&](const platform::LocalDateTime&, const std::string&) { ++acks; });
    board.raise(0, core::kUpperLimit);
    board.raise(1, core::kLowerLimit);
    board.clear(1); // gone, not acknowledged
    const std::uint64_t changes = board.changes();

    board.clearAll();
    EXPECT_GT(board.changes(), changes);
    for (int c : {0, 1}) {
        EXPECT_EQ(board.channel(c), core::ChannelAlarm{}) << c;
    }
    EXPECT_EQ(board.summary().active, 0);
    EXPECT_EQ(board.summary().unacknowledged, 0);
    EXPECT_EQ(board.acknowledge(), 0); // nothing waits, so no acknowledgement line
    EXPECT_EQ(acks, 0);

    board.raise(2, core::kUpperLimit); // the stopping alarm thread's last pass
    EXPECT_FALSE(board.channel(2).active);

    board.resume();
    board.raise(2, core::kUpperLimit);
    EXPECT_TRUE(board.channel(2).active);
    EXPECT_EQ(board.summary().unacknowledged, 1);
    EXPECT_EQ(board.summary().raised, 3u);
}

TEST_F(AlarmBoardTest, TwoReadersSeeOneStateWhileTheAlarmThreadReports)
{
    // The alarm thread raises and clears while a page and the headless
    // command loop read and acknowledge.
    std::jthread alarms([&] {
        for (int i = 0; i < 2000; ++i) {
            board.raise(i % 17, core::kUpperLimit);
            board.clear(i % 17);
        }
    });
    int acknowledged = 0;
    for (int i = 0; i < 500; ++i) {
        acknowledged += board.acknowledge();
        const core::AlarmSummary s = board.summary();
        // Only channels 0 to 16 are raised, so 17 is the most that any moment can show.
        EXPECT_LE(s.active, 17);
        EXPECT_LE(s.unacknowledged, 17);
    }
    // Joined before the last ACK, as a raise after it would leave an alarm unacknowledged.
    alarms.join();
    acknowledged += board.acknowledge();
    EXPECT_EQ(board.summary().unacknowledged, 0);
    // The exact number depends on timing, since several alarms of one channel between two ACKs are
    // acknowledged as one.
    EXPECT_GT(acknowledged, 0);
    // Each raise finds its channel cleared by the round before, so all 2000 count as new alarms.
    EXPECT_EQ(board.summary().raised, 2000u);
}

} // namespace

TEST(AlarmBoard, AnAlarmKeepsTheUtcMomentItCame)
{
    platform::FakeClock clock;
    clock.setUtc(1792890000123); // 2026-10-25 01:00:00.123 UTC
    core::AlarmBoard board(clock);
    board.raise(7, core::kLowerLimit);
    clock.advance(std::chrono::seconds(30));
    board.raise(7, core::kUpperLimit);
    EXPECT_EQ(board.channel(7).sinceUtc, 1792890000123);
}

// Whoever shows the board elsewhere (the publisher) is woken by the listener
// instead of looking on a timer: every step that moves changes() must call it,
// and a step that changes nothing must not.
TEST_F(AlarmBoardTest, ChangeListenerIsCalledExactlyWhenTheBoardChanges)
{
    int calls = 0;
    board.setChangeListener([&] {
        // Called after the lock is released: the listener may read the board.
        (void)board.summary();
        ++calls;
    });
    struct Step {
        const char* what;
        std::function<void()> act;
        bool changes;
    };
    const Step steps[] = {
        {"a new alarm", [&] { board.raise(0, core::kUpperLimit); }, true},
        {"a second limit of it", [&] { board.raise(0, core::kLowerLimit); }, true},
        {"ACK", [&] { board.acknowledge(); }, true},
        {"ACK with nothing waiting", [&] { board.acknowledge(); }, false},
        {"back to normal", [&] { board.clear(0); }, true},
        {"a channel never in alarm cleared", [&] { board.clear(3); }, false},
        {"a channel outside the table", [&] { board.raise(core::kChannelSlots, core::kUpperLimit); }, false},
        {"the run stops", [&] { board.clearAll(); }, true},
        {"the stopping thread's last pass", [&] { board.raise(1, core::kUpperLimit); }, false},
    };
    for (const Step& s : steps) {
        const std::uint64_t before = board.changes();
        const int callsBefore = calls;
        s.act();
        EXPECT_EQ(board.changes() != before, s.changes) << s.what;
        EXPECT_EQ(calls - callsBefore, s.changes ? 1 : 0) << s.what;
    }
}
