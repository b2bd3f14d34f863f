// The commands of standard input and the lines they print about the station.
#pragma once

#include "core/station.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// One line per channel: index, code, value with its decimals, unit, pending
// write, alarm state; words without blanks, columns separated by blanks.
std::vector<std::string> channelLines(const core::Station& station);
// The station's state and counters, each line starting with "# ".
std::vector<std::string> summaryLines(const core::Station& station);

// The commands of standard input, one a line.
class HeadlessCommands {
public:
    struct Result {
        std::vector<std::string> out;   // what the command asked to see
        std::string error;              // why the line was refused; empty when it was taken
        std::string done;               // what was done, for the live view
        bool quit = false;
    };

    // stopped is called after "stop" switched a running acquisition off (the
    // service journals it); may be empty.
    explicit HeadlessCommands(core::Station& station, std::function<void()> stopped = {});
    Result execute(std::string_view line);

private:
    core::Station& m_station;
    std::function<void()> m_stopped;
};

} // namespace service
