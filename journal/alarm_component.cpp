/*
 * Connects the alarm thread and the board's acknowledgements to one logbook. start() gives the run
 * a thread body that builds an AlarmThread and stays in its run() until stopped; acknowledgements
 * arrive through a listener instead, and appendStatus() only reads the logbook.
 */
#include "journal/alarm_component.h"

#include "core/alarm_board.h"
#include "journal/alarm_thread.h"
#include "journal/logbook.h"

namespace journal {

AlarmComponent::AlarmComponent(CLogbook& logbook, std::function<void()> showJournal)
    : m_logbook(logbook)
    , m_showJournal(std::move(showJournal))
{
}

void AlarmComponent::start(const core::RunEnvironment& env, core::RunThreads& threads)
{
    // Taken out of env so that the thread body does not refer to env itself, which may be gone
    // once start() returns.
    core::ChannelTable& table = env.table;
    platform::Clock& clock = env.clock;
    core::AlarmBoard* board = env.alarms;
    threads.spawn("alarm", core::ThreadPriority::Lowest, [this, &table, &clock, board](std::stop_token stop) {
        AlarmThread(table, clock, m_logbook, m_showJournal, board).run(stop);
    });
}

void AlarmComponent::logAcknowledgements(core::AlarmBoard& board)
{
    // The stamp uses the time the board passes in, not a fresh clock reading.
    board.setAcknowledgeListener([this](const platform::LocalDateTime& t, const std::string& user) {
        m_logbook.entry(entryStamp(t), acknowledgementMessage(user));
    });
}

void AlarmComponent::appendStatus(std::vector<std::string>& lines) const
{
    const auto c = m_logbook.counters();
    std::string state;
    switch (m_logbook.state()) {
    case CLogbook::State::NotLogging:
        state = "не ведётся";
        break;
    case CLogbook::State::Logging:
        state = "ведётся";
        break;
    case CLogbook::State::Error:
        state = "ошибка: " + m_logbook.errorText();
        break;
    }
    lines.push_back("Журнал: " + state + "; записей " + std::to_string(c.logged) + ", ошибок записи в файл "
        + std::to_string(c.fileErrors));
}

} // namespace journal
