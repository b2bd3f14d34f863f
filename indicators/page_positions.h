// Which channel a block of an indicator page shows, and which value.
#pragma once

#include <functional>
#include <vector>

namespace core {
struct ChannelRecord;
}

namespace indicators {

// What the station is doing, as the indicator pages show it. An unset
// function counts as true.
struct StationActivity {
    std::function<bool()> acquiring; // acquisition runs
    std::function<bool()> linkOpen;  // the current run's serial port is open
    bool isAcquiring() const { return !acquiring || acquiring(); }
    bool isLinkOpen() const { return !linkOpen || linkOpen(); }
};

// The value a block shows for a channel: NaN (no value) for the no-value
// marker, and for a measured channel while acquisition is off, whose last
// value is no longer measured. A set-point keeps the value it was given.
double shownValue(const core::ChannelRecord& r, bool acquiring);

// The first count positions of a screen, -1 where the screen has fewer.
std::vector<int> pagePositions(const std::vector<int>& screen, int count);

// A position shows a channel only when it names a loaded slot of the table:
// an index below 0, from 200 up or above lastIndex gives an empty block, and
// no record is read for it.
bool showsChannel(int index, int lastIndex);

// The channel that block shows among positions, or -1 for an empty block
// (a block outside the positions included).
int blockChannel(const int* positions, int blocks, int block, int lastIndex);

} // namespace indicators
