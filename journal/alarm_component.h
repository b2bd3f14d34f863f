// The alarm thread as a part of a run: started once the day's file is ready.
#pragma once

#include "core/run_component.h"

#include <functional>

namespace core {
class AlarmBoard;
}

namespace journal {

class CLogbook;

class AlarmComponent final : public core::RunComponent {
public:
    // showJournal: see AlarmThread. The logbook must outlive every run.
    explicit AlarmComponent(CLogbook& logbook, std::function<void()> showJournal = {});

    // Spawns the alarm thread of the run at the lowest priority.
    void start(const core::RunEnvironment& env, core::RunThreads& threads) override;
    // The journal's state and counters.
    void appendStatus(std::vector<std::string>& lines) const override;

    // Every acknowledgement on board writes "<stamp> квитирование" to the
    // journal, "<stamp> квитирование (центр: ivanov)" when the dispatcher
    // ivanov acknowledged from the centre. The component must outlive every
    // acknowledgement made on board.
    void logAcknowledgements(core::AlarmBoard& board);

private:
    CLogbook& m_logbook;
    std::function<void()> m_showJournal;
};

} // namespace journal
