/*
 * Fills the channel table from a channel base file and passes the reader's error text on
 * unchanged.
 */
#include "core/channel_table_load.h"

namespace core {

ChannelTableLoad loadChannelTable(ChannelTable& table, int tPeriod, const std::string& path)
{
    const formats::StationChannelBase base = formats::readStationChannelBase(path);
    // Runs on a failed read too: the empty channel list then clears whatever was loaded before.
    table.load(base.channels, tPeriod);
    return {table.count(), base.error};
}

} // namespace core
