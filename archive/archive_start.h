// The archive start thread's work: at every Start of acquisition, today's day
// file is read back into the trend buffers, or made when there is none (or when
// the one there cannot serve today and was set aside).
#pragma once

#include "archive/day_files.h"

namespace platform {
class Clock;
}

namespace archive {

class ArchiveStart {
public:
    enum class Result {
        Reloaded,   // today's file read into the trend buffers
        Created,    // today's file made (none was there, or it was set aside)
        NotOpenable, // today's file is there but locked or unreadable; the trends keep what they hold
        CreateFailed,
    };

    ArchiveStart(DayFiles& files, platform::Clock& clock);

    Result run();

private:
    // Reads the whole value area at once and converts it into the trends.
    bool reload(const formats::DayFile& file);

    DayFiles& m_files;
    platform::Clock& m_clock;
};

} // namespace archive
