// What the stations publish, read back: each topic's JSON payload (the
// station's own writer is publish/payloads) decoded from its bytes into a
// plain struct. A payload that is not what its topic carries is refused with
// a reason, never half taken.
//
//   station/<id>/state        "online", "offline" (the broker's will) or "stopped"
//   station/<id>/meta         period, offset from UTC, zone, the channel list
//   station/<id>/values       one archive slot: local time, utc, slot, the archived values
//   station/<id>/alarms       one journal line
//   station/<id>/alarm_state  the alarms active now
//   station/<id>/live         every channel's value now
//   station/<id>/cmd/…        requests to the station and its answers: not the centre's to store
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace central {

// A station's local calendar day.
struct Day {
    int year = 0;
    int month = 0;
    int day = 0;
    friend bool operator==(const Day&, const Day&) = default;
    friend auto operator<=>(const Day&, const Day&) = default;
};

struct ChannelInfo {
    int index = 0;
    std::string code;
    std::string name;
    std::string unit;
    double scaleLow = 0, scaleHigh = 0, techLow = 0, techHigh = 0, alarmLow = 0, alarmHigh = 0;
    bool discrete = false;
    int decimals = 0;
    bool archived = false;
};

struct MetaMessage {
    std::string name;            // "name" when the station gives one, else empty
    int period = 1;              // seconds between slots
    int utcOffset = 0;           // seconds east of UTC, from "+03:00"
    std::optional<std::string> zone;
    std::vector<ChannelInfo> channels;
    std::string payload;         // as received, for the store
    // The archived channels' codes in channel order: the columns of a slot.
    std::vector<std::string> archivedCodes() const
    {
        std::vector<std::string> codes;
        for (const ChannelInfo& c : channels)
            if (c.archived)
                codes.push_back(c.code);
        return codes;
    }
};

struct ValuesMessage {
    Day day;                     // the local day of "time"
    std::int64_t slot = 0;
    std::int64_t utc = 0;
    std::vector<std::string> codes;          // the columns, in order
    std::vector<std::optional<float>> values; // nothing for null
};

struct AlarmMessage {
    std::optional<std::int64_t> utc;
    std::optional<std::string> time;
    std::optional<std::string> code;
    std::string kind;
    std::optional<double> limit;
    std::string text;
    std::string payload;
};

struct ActiveAlarmInfo {
    std::string code;
    std::string kind;
    double limit = 0;
    std::string since;
    std::int64_t sinceUtc = 0;
    bool acknowledged = false;
};

struct AlarmStateMessage {
    std::int64_t utc = 0;
    int active = 0;
    int unacknowledged = 0;
    std::vector<ActiveAlarmInfo> alarms;
    std::string payload;
};

struct LiveMessage {
    std::int64_t utc = 0;
    std::vector<std::pair<std::string, std::optional<double>>> values; // code, value
};

struct StateMessage {
    std::string state; // "online", "offline" or "stopped"
};

using StationMessage =
    std::variant<StateMessage, MetaMessage, ValuesMessage, AlarmMessage, AlarmStateMessage, LiveMessage>;

// The station id and the leaf ("values", "meta", …) of a topic
// "station/<id>/<leaf>"; nothing for another topic. The id is one topic
// level, not empty.
struct TopicParts {
    std::string station;
    std::string leaf;
};
std::optional<TopicParts> splitTopic(std::string_view topic);

struct Decoded {
    std::optional<StationMessage> message; // nothing: refused, or a leaf the centre does not keep
    std::string error;                     // why it was refused; empty when taken or ignored
};

// Decodes a payload of its leaf from exactly its bytes (no trailing bytes,
// valid UTF-8 JSON of the expected shape, times and slots in range).
Decoded decode(std::string_view leaf, std::string_view payload);

} // namespace central
