/*
 * Reads which stations belong to which site from the [Sites] section of a text, and finds the site
 * in a topic by a pattern with one "+" level. Both sides accept a site name by the same rule,
 * levelName, so a listed site can stand as a topic level. readSites collects errors and reads on;
 * siteOfTopic expects a pattern that checkSiteTopic has passed.
 */
#include "central/site_links.h"

#include "central/text_blanks.h"

#include <set>

namespace central {

namespace {

// A name that can stand as one topic level.
bool levelName(std::string_view s)
{
    return !s.empty() && s.find_first_of("/+#") == std::string_view::npos;
}

// Keeps empty pieces: "a//b" gives "a", "" and "b", and an empty text gives one empty piece. The
// pieces are views into s and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char by)
{
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t at = s.find(by);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        s.remove_prefix(at + 1);
    }
}

} // namespace

SiteList readSites(std::string_view text)
{
    SiteList out;
    // Maps each station id to the first site that listed it, across all sites, so that no station
    // ends up under two.
    std::map<std::string, std::string> siteOf;
    bool inSites = false;
    for (std::string_view line : split(text, '\n')) {
        line = trimBlanks(line);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inSites = line == "[Sites]";
            continue;
        }
        if (!inSites)
            continue;
        const std::size_t eq = line.find('=');
        // Without a "=", eq is npos and this takes the whole line; the check below refuses it
        // before eq + 1 is used.
        const std::string site(trimBlanks(line.substr(0, eq)));
        if (eq == std::string_view::npos || !levelName(site)) {
            out.errors.push_back("unusable line in [Sites]: \"" + std::string(line) + "\" (SITE=ID,ID,…)");
            continue;
        }
        std::string_view list = trimBlanks(line.substr(eq + 1));
        // A list written by a settings store may be quoted.
        if (list.size() >= 2 && list.front() == '"' && list.back() == '"')
            list = trimBlanks(list.substr(1, list.size() - 2));
        // Tested before operator[] makes the entry. A repeated site loses its whole second line
        // and keeps the ids of the first.
        if (out.stations.count(site) != 0) {
            out.errors.push_back("site \"" + site + "\" given twice in [Sites]");
            continue;
        }
        std::vector<std::string>& ids = out.stations[site];
        for (std::string_view raw : split(list, ',')) {
            const std::string id(trimBlanks(raw));
            if (!levelName(id)) {
                out.errors.push_back("site \"" + site + "\": unusable station id \"" + id + "\"");
                continue;
            }
            // emplace leaves an existing entry alone, so the first site keeps the station. An id
            // repeated within one site ends here too, with that site named twice.
            const auto [it, added] = siteOf.emplace(id, site);
            if (!added) {
                out.errors.push_back(
                    "station \"" + id + "\" is listed under sites \"" + it->second + "\" and \"" + site + "\"");
                continue;
            }
            ids.push_back(id);
        }
    }
    return out;
}

// Returns what the pattern lacks, or an empty string when it will do: "a/+/b" passes, "a/x+/b" and
// "+/+" do not.
std::string checkSiteTopic(const std::string& pattern)
{
    if (pattern.find('#') != std::string::npos)
        return "no \"#\"";
    int plus = 0;
    for (std::string_view level : split(pattern, '/')) {
        if (level == "+")
            ++plus;
        else if (level.find('+') != std::string_view::npos)
            return "\"+\" stands for a whole level";
    }
    return plus == 1 ? std::string() : "one \"+\" level, the site's name";
}

// Pattern "a/+/b" and topic "a/north/b" give "north". Topics with another number of levels,
// another fixed level or an empty site level give nothing.
std::optional<std::string> siteOfTopic(const std::string& pattern, const std::string& topic)
{
    const auto want = split(pattern, '/');
    const auto got = split(topic, '/');
    if (want.size() != got.size())
        return std::nullopt;
    std::optional<std::string> site;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "+") {
            if (!levelName(got[i]))
                return std::nullopt;
            site = std::string(got[i]);
        } else if (want[i] != got[i]) {
            return std::nullopt;
        }
    }
    return site;
}

// Only the exact payloads "1" and "0" count; anything else, an empty one included, is unknown
// rather than down.
std::optional<bool> bridgeUp(std::string_view payload)
{
    if (payload == "1")
        return true;
    if (payload == "0")
        return false;
    return std::nullopt;
}

} // namespace central
