// Which channel a block of an indicator page shows.
#pragma once

#include <vector>

namespace indicators {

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
