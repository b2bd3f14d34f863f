// The trend thread: stores every archived channel's value into the slot of
// the present moment of its trend buffer and into the slot after it, twice a
// second on the signal generator; with modbus polling as soon as each round of
// the pollers has brought fresh values (or a set-point is handed over), and
// at least once in every other slot, so that no slot stays empty. The only run-time writer of trend
// entries besides the archive start, which refills them before writing begins.
#pragma once

#include "core/channel_table.h"

#include <chrono>
#include <stop_token>

namespace platform {
class Clock;
}

namespace core {

class TrendThread {
public:
    static constexpr std::chrono::milliseconds kPause{500};
    // With modbus polling: how long before the end of the slot after a pass
    // the next pass comes at the latest, when no round has come by then.
    static constexpr std::chrono::milliseconds kSlotMargin{100};

    TrendThread(ChannelTable& table, platform::Clock& clock);

    // One pass over channels 0 … lastIndex. The slot is the seconds of the day
    // divided by the table's trend period; the last seconds of a day whose
    // length the period does not divide have no slot and write nothing.
    // Returns the number of entries written.
    int pass();

    // Passes until stop is requested, tested after each pass: every 500 ms,
    // or with modbus polling at each round, no later than 500 ms past the
    // poll period (a poller held up does not hold up the others' values)
    // and within the slot after the one of the last pass, kSlotMargin before its end.
    void run(std::stop_token stop);

private:
    ChannelTable& m_table;
    platform::Clock& m_clock;
};

} // namespace core
