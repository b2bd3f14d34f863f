// Loading the channel base "chanel.bas" into the channel table at start-up.
#pragma once

#include "core/channel_table.h"
#include "formats/channel_base.h"

#include <string>

namespace core {

struct ChannelTableLoad {
    int count = 0;      // channels loaded (lastIndex + 1)
    std::string error;  // names the file when it was missing or unreadable

    bool ok() const { return error.empty(); }
};

// Reads at most 17 lines of the channel base and loads them into the table,
// trend buffers sized for tPeriod. A missing or unreadable file leaves the
// table empty and says why. Only before any worker thread exists.
ChannelTableLoad loadChannelTable(ChannelTable& table, int tPeriod,
                                  const std::string& path = formats::kChannelBaseFileName);

} // namespace core
