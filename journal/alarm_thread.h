// The alarm thread: compares the value of every measured channel with its
// alarm limits and writes alarm and return-to-normal entries to the journal.
//
// Threading contract. One AlarmThread runs on one thread at a time. It reads
// value (written by the polling thread) and is the only writer of alarmState
// at run time; the limits, measured and code never change while it runs.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace core {
class AlarmBoard;
class ChannelTable;
} // namespace core
namespace platform {
class Clock;
struct LocalDateTime;
} // namespace platform

namespace journal {

class CLogbook;

// "05.03.2026 - 07:08:09;": the stamp of an entry made at t.
std::string entryStamp(const platform::LocalDateTime& t);
// ">100.000000 " and "<0.000000 ": the message of an upper and a lower alarm.
std::string upperAlarmMessage(double alarmHigh);
std::string lowerAlarmMessage(double alarmLow);
// The message of the line an acknowledgement writes, after the stamp.
inline constexpr const char* kAcknowledgementMessage = "квитирование";
// "квитирование (центр: ivanov)": the message of an acknowledgement that the
// dispatcher user sent from the centre; the plain message when user is empty.
std::string acknowledgementMessage(const std::string& user);
// The message of the line written when the operator stops acquisition (Stop,
// or closing the window while acquiring).
inline constexpr const char* kOperatorStopMessage = "опрос остановлен оператором";

// Journal lines of the link to the controllers ("нет связи с устройством 3"):
// an entry whose source identifier is the stamp, ";" and the codes of the
// channels the controller serves, as an alarm entry names its channel.
std::function<void(const std::string& codes, const std::string& message)> linkJournal(
    CLogbook& logbook, platform::Clock& clock);

class AlarmThread {
public:
    static constexpr std::chrono::milliseconds kPassInterval{800};

    // showJournal, when set, is called after every alarm entry (not after a
    // return to normal): the journal window shows itself. board, when set,
    // learns of every alarm and return to normal, and of a channel that is
    // still in alarm from the channel base.
    AlarmThread(core::ChannelTable& table, platform::Clock& clock, CLogbook& logbook,
        std::function<void()> showJournal = {}, core::AlarmBoard* board = nullptr);

    // The start of a run: starts the journal (when it has not started) and
    // writes the system-start entry.
    void begin();

    // One pass over channels 0 … lastIndex.
    void pass();

    // begin(), then passes until stop is requested; the pass in which the
    // stop arrives is finished first. On the signal generator a pass comes
    // every 800 ms; with modbus polling as soon as a round of the pollers has
    // brought fresh values, and no later than 800 ms past the poll period, so
    // that a poller held up does not hold up the alarms of the others' values.
    void run(std::stop_token stop);

private:
    void channelEntry(const std::string& marker, const std::string& code, const std::string& message);

    core::ChannelTable& m_table;
    platform::Clock& m_clock;
    CLogbook& m_logbook;
    std::function<void()> m_showJournal;
    core::AlarmBoard* m_board = nullptr;
};

} // namespace journal
