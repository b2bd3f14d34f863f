// The trend thread: twice a second stores every archived channel's value, in
// percent of its range, into the slot of the present moment of its trend
// buffer and into the slot after it. The only run-time writer of trend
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

    TrendThread(ChannelTable& table, platform::Clock& clock);

    // One pass over channels 0 … lastIndex. The slot is the seconds of the day
    // divided by the table's trend period; the last seconds of a day whose
    // length the period does not divide have no slot and write nothing.
    // Returns the number of entries written.
    int pass();

    // Passes every 500 ms until stop is requested, tested after each pass.
    void run(std::stop_token stop);

private:
    ChannelTable& m_table;
    platform::Clock& m_clock;
};

} // namespace core
