// What the centre knows of every station now, in memory, for /api/stations:
// its state and since when, its last values, its active alarms and its
// meta. Fed by the ingest as messages arrive, read by the HTTP threads;
// one mutex, short holds. Seeded at start from the store (stations and
// their state), then from the broker's retained messages.
#pragma once

#include "central/station_messages.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace central {

enum class LinkState { Online, Offline, Stale };
const char* linkStateName(LinkState s); // "online", "offline", "stale"

struct StationView {
    std::string id;
    std::string name;                 // the meta's name, else the id
    LinkState state = LinkState::Offline;
    std::int64_t since = 0;           // utc of the last change of state; 0: not known
    std::optional<std::int64_t> lastUtc;
    std::vector<std::pair<std::string, std::optional<double>>> last; // every channel's value
    std::optional<AlarmStateMessage> alarms;
    std::optional<MetaMessage> meta;
};

class FleetState {
public:
    // staleAfter: an online station that sent no values, live sample or
    // state for this long is stale.
    explicit FleetState(std::chrono::seconds staleAfter);

    // nowUtc: the centre's clock when the message arrived.
    void apply(const std::string& station, const StationMessage& message, std::int64_t nowUtc);
    // A station known from the store before any message of this run.
    void seed(const std::string& station, const std::string& name, const std::string& state, std::int64_t since);
    // Every station, by id; states as of nowUtc (an online station gone silent is stale).
    std::vector<StationView> snapshot(std::int64_t nowUtc) const;
    std::optional<StationView> station(const std::string& id, std::int64_t nowUtc) const;

    // The bridge of the site these stations publish through went down or
    // came up. While it is down they are stale whatever they said last;
    // once it is up again each stays stale until it is heard.
    void siteLink(const std::vector<std::string>& stations, bool up, std::int64_t nowUtc);

private:
    struct Entry {
        StationView view;
        std::string reported;          // the last state payload: "online", "offline", "stopped"
        std::int64_t heardUtc = 0;     // last state, values or live message
    };
    struct SiteLink {
        bool down = false;
        std::int64_t changedUtc = 0;
        bool wasDown = false; // came up after a spell down: the station must be heard again
    };
    LinkState stateOf(const Entry& e, std::int64_t nowUtc) const;
    // The view as of nowUtc, the change a silent spell or a site's link made included.
    StationView viewOf(const Entry& e, std::int64_t nowUtc) const;

    std::chrono::seconds m_staleAfter;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_stations;
    std::map<std::string, SiteLink> m_links; // by station, for the stations of watched sites
};

} // namespace central
