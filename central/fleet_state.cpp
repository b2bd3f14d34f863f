#include "central/fleet_state.h"

#include <type_traits>

namespace central {

const char* linkStateName(LinkState s)
{
    switch (s) {
    case LinkState::Online:
        return "online";
    case LinkState::Stale:
        return "stale";
    case LinkState::Offline:
        break;
    }
    return "offline";
}

FleetState::FleetState(std::chrono::seconds staleAfter) : m_staleAfter(staleAfter) {}

LinkState FleetState::stateOf(const Entry& e, std::int64_t nowUtc) const
{
    if (const auto l = m_links.find(e.view.id); l != m_links.end()) {
        const SiteLink& link = l->second;
        if (link.down || (link.wasDown && e.heardUtc < link.changedUtc))
            return LinkState::Stale;
    }
    if (e.reported != "online")
        return LinkState::Offline;
    return nowUtc - e.heardUtc > m_staleAfter.count() ? LinkState::Stale : LinkState::Online;
}

// A station that went silent while online turned stale when the silence
// outlasted the bound, not when someone looked; one behind a site's link
// turned stale when the link went down.
StationView FleetState::viewOf(const Entry& e, std::int64_t nowUtc) const
{
    StationView v = e.view;
    if (stateOf(e, nowUtc) != LinkState::Stale || v.state == LinkState::Stale)
        return v;
    const auto l = m_links.find(e.view.id);
    if (l != m_links.end() && (l->second.down || (l->second.wasDown && e.heardUtc < l->second.changedUtc)))
        v.since = l->second.changedUtc;
    else
        v.since = e.heardUtc + m_staleAfter.count();
    v.state = LinkState::Stale;
    return v;
}

void FleetState::apply(const std::string& station, const StationMessage& message, std::int64_t nowUtc)
{
    const std::lock_guard lock(m_mutex);
    auto [it, added] = m_stations.try_emplace(station);
    Entry& e = it->second;
    if (added) {
        e.view.id = station;
        e.view.name = station;
    }
    // Materialize a silent spell first, so that the next change dates from it.
    e.view = viewOf(e, nowUtc);

    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, StateMessage>) {
                // The first word of a station dates its state even when it
                // is the offline it was assumed to be.
                if (e.reported.empty() && e.view.since == 0)
                    e.view.since = nowUtc;
                e.reported = m.state;
                e.heardUtc = nowUtc;
            } else if constexpr (std::is_same_v<M, MetaMessage>) {
                e.view.meta = m;
                if (!m.name.empty())
                    e.view.name = m.name;
            } else if constexpr (std::is_same_v<M, ValuesMessage>) {
                e.heardUtc = nowUtc;
                // A back-filled old slot is not the station's latest word.
                if (!e.view.lastUtc || m.utc >= *e.view.lastUtc) {
                    e.view.lastUtc = m.utc;
                    e.view.last.clear();
                    for (std::size_t i = 0; i < m.codes.size(); ++i) {
                        std::optional<double> v;
                        if (i < m.values.size() && m.values[i])
                            v = static_cast<double>(*m.values[i]);
                        e.view.last.emplace_back(m.codes[i], v);
                    }
                }
            } else if constexpr (std::is_same_v<M, LiveMessage>) {
                e.heardUtc = nowUtc;
                if (!e.view.lastUtc || m.utc >= *e.view.lastUtc) {
                    e.view.lastUtc = m.utc;
                    e.view.last = m.values;
                }
            } else if constexpr (std::is_same_v<M, AlarmStateMessage>) {
                e.view.alarms = m;
            } else {
                static_assert(std::is_same_v<M, AlarmMessage>);
                // A journal line changes nothing shown here; the alarm state follows it.
            }
        },
        message);

    const LinkState now = stateOf(e, nowUtc);
    if (now != e.view.state) {
        e.view.state = now;
        e.view.since = nowUtc;
    }
}

void FleetState::seed(const std::string& station, const std::string& name, const std::string& state, std::int64_t since)
{
    const std::lock_guard lock(m_mutex);
    auto [it, added] = m_stations.try_emplace(station);
    if (!added)
        return; // this run already heard from it: that is newer than the store
    Entry& e = it->second;
    e.view.id = station;
    e.view.name = name.empty() ? station : name;
    e.reported = state;
    // Not heard in this run: an online station's silence counts from its last change.
    e.heardUtc = since;
    e.view.state = state == "online" ? LinkState::Online : LinkState::Offline;
    e.view.since = since;
}

std::vector<StationView> FleetState::snapshot(std::int64_t nowUtc) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<StationView> out;
    out.reserve(m_stations.size());
    for (const auto& [id, e] : m_stations)
        out.push_back(viewOf(e, nowUtc));
    return out;
}

std::optional<StationView> FleetState::station(const std::string& id, std::int64_t nowUtc) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_stations.find(id);
    if (it == m_stations.end())
        return std::nullopt;
    return viewOf(it->second, nowUtc);
}

void FleetState::siteLink(const std::vector<std::string>& stations, bool up, std::int64_t nowUtc)
{
    const std::lock_guard lock(m_mutex);
    for (const std::string& id : stations) {
        const auto it = m_stations.find(id);
        if (it != m_stations.end())
            it->second.view = viewOf(it->second, nowUtc);
        SiteLink& link = m_links[id];
        if (up == !link.down && link.changedUtc != 0)
            continue; // told again what was known (a retained notification after a reconnect)
        link.wasDown = up && link.down;
        link.down = !up;
        link.changedUtc = nowUtc;
        if (it == m_stations.end())
            continue;
        Entry& e = it->second;
        const LinkState now = stateOf(e, nowUtc);
        if (now != e.view.state) {
            e.view.state = now;
            e.view.since = nowUtc;
        }
    }
}

} // namespace central
