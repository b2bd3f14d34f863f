/*
 * Decides what a block shows: blockChannel() finds its channel index, or -1, with the help of
 * showsChannel(), and shownValue() turns a channel's record into a number or NaN.
 */
#include "indicators/page_positions.h"

#include "core/channel_table.h"

#include <algorithm>
#include <limits>

namespace indicators {

std::vector<int> pagePositions(const std::vector<int>& screen, int count)
{
    // A negative count gives an empty list; three positions with a count of 5 give those three and
    // two -1.
    std::vector<int> out(static_cast<std::size_t>(std::max(count, 0)), -1);
    std::copy_n(screen.begin(), std::min(screen.size(), out.size()), out.begin());
    return out;
}

bool showsChannel(int index, int lastIndex)
{
    return index >= 0 && index < core::kChannelSlots && index <= lastIndex;
}

int blockChannel(const int* positions, int blocks, int block, int lastIndex)
{
    // Tested before the read, as positions holds just `blocks` entries.
    if (block < 0 || block >= blocks)
        return -1;
    const int c = positions[block];
    return showsChannel(c, lastIndex) ? c : -1;
}

double shownValue(const core::ChannelRecord& r, bool acquiring)
{
    const double v = r.currentValue();
    if (core::isNoValue(v) || (r.measured != 0 && !acquiring))
        return std::numeric_limits<double>::quiet_NaN();
    return v;
}

} // namespace indicators
