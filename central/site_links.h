// Sites behind a broker of their own: a site's stations publish to the
// site's broker, and a bridge carries their topics to the centre's. When
// the site's broker or its link dies, the stations' retained "online"
// stays at the centre; only the bridge's notification topic (retained,
// "1" while the bridge is up, "0" as its will) tells. centrald listens on
// SiteTopic, a topic filter with one "+" level that names the site, and
// takes the stations of each site from the group [Sites] of its settings:
//
//   [Sites]
//   north=st1,st2
//   south=st3
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace central {

struct SiteList {
    std::map<std::string, std::vector<std::string>> stations; // site → its stations, as listed
    std::vector<std::string> errors;                          // one line each, naming the site
};

// The group [Sites] of an INI file's text: "SITE=ID,ID,…" lines. A station
// listed under two sites, an empty list, or a name that cannot be a topic
// level is an error.
SiteList readSites(std::string_view iniText);

// Why pattern cannot be SiteTopic (empty when it can): a topic filter with
// exactly one "+" level and no "#".
std::string checkSiteTopic(const std::string& pattern);

// The site that topic names at the "+" level of pattern; nothing when the
// topic does not match the pattern.
std::optional<std::string> siteOfTopic(const std::string& pattern, const std::string& topic);

// A notification payload: "1" up, "0" down; nothing for anything else.
std::optional<bool> bridgeUp(std::string_view payload);

} // namespace central
