// The alarm state of every channel for the whole program: in alarm or not,
// which limit, since when, acknowledged or not. The station owns one board;
// the alarm thread reports to it, and every page, the headless station and
// the journal read it and acknowledge through it, so that they all agree.
//
// An alarm is unacknowledged from the moment it comes until ACK, also when
// the value has come back meanwhile: a channel that is back to normal but not
// yet acknowledged still counts as unacknowledged.
//
// Nothing is in alarm while nothing is measured: when a run stops the station
// ends every alarm on the board (clearAll), and the board takes none until the
// next run begins (resume), so that the last pass of a stopping alarm thread
// cannot light it again. A channel still out of its limits comes back at the
// next run's first pass.
//
// Threading contract. raise() and clear() come from the alarm thread; every
// other operation may be called from any thread. One mutex guards the
// entries. The acknowledgement listener runs on the thread that acknowledged,
// after the lock is released; the change listener likewise on the thread that
// changed the board.
#pragma once

#include "core/channel_table.h"
#include "platform/clock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace core {

// Which alarm limits a channel crossed (both when the limits overlap).
enum AlarmLimit : unsigned {
    kNoLimit = 0,
    kUpperLimit = 1,
    kLowerLimit = 2,
};

struct ChannelAlarm {
    bool active = false;              // out of its limits now
    unsigned limits = kNoLimit;       // the limits of the alarm now, or of the last one
    platform::LocalDateTime since{};  // when the alarm now (or the last one) came
    std::int64_t sinceUtc = 0;        // the same moment in UTC, ms since the epoch
    bool acknowledged = true;         // false from the alarm's coming until ACK

    bool operator==(const ChannelAlarm&) const = default;
};

struct AlarmSummary {
    int active = 0;             // channels in alarm now
    int unacknowledged = 0;     // alarms not yet acknowledged, active or gone
    std::uint64_t raised = 0;   // alarms that came since the program started
};

class AlarmBoard {
public:
    // Called with the station's time of an acknowledgement that acknowledged
    // at least one alarm, and who acknowledged: the dispatcher's login at the
    // centre, empty for the station's own operator.
    using AcknowledgeListener = std::function<void(const platform::LocalDateTime&, const std::string& user)>;
    // Called after every change that changes() counts; it must be quick and
    // must not call back into the board.
    using ChangeListener = std::function<void()>;

    explicit AlarmBoard(platform::Clock& clock);

    // The alarm thread found channel out of limit: active, unacknowledged,
    // since now (a channel already in alarm only adds the limit).
    void raise(int channel, AlarmLimit limit);
    // The alarm thread found channel back inside its limits; it stays
    // unacknowledged until ACK.
    void clear(int channel);

    // The run stopped: no channel is in alarm or waits for ACK any more (the
    // journal keeps their lines), and raise() is ignored until resume().
    void clearAll();
    // A run begins: raise() counts again.
    void resume();

    // ACK: every alarm is acknowledged. Returns how many were not; when any
    // were, the listener gets the time of the acknowledgement and user.
    int acknowledge(const std::string& user = {});

    ChannelAlarm channel(int channel) const;
    AlarmSummary summary() const;
    // Grows at every change of any entry: a page redraws only when it moved.
    std::uint64_t changes() const;

    void setAcknowledgeListener(AcknowledgeListener listener);
    // Before the first run: the listeners are read without the lock while runs go on.
    void setChangeListener(ChangeListener listener) { m_changeListener = std::move(listener); }

private:
    void changed() const;

    platform::Clock& m_clock;
    mutable std::mutex m_mutex;
    std::array<ChannelAlarm, kChannelSlots> m_channels{};
    std::uint64_t m_raised = 0;
    std::uint64_t m_changes = 0;
    bool m_measuring = true;
    AcknowledgeListener m_listener;
    ChangeListener m_changeListener;
};

} // namespace core
