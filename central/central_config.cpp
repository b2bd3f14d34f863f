/*
 * Turns a settings group into one configuration record plus a list of error lines. A small reader
 * holds the settings and the shared error list; typed reads, file checks and the rules between
 * settings all append to that list, and no error ends the pass. A refused value leaves either the
 * default or the refused text in the record, so a caller must find the list empty before using the
 * configuration. Order matters where one setting builds on another: the listen address is split
 * before the login and certificate rules look at its host.
 */
#include "central/central_config.h"

#include "central/db.h"
#include "central/site_links.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace central {

namespace {

// Keeps references only, so the settings and the error list must both outlive it.
class Reader {
public:
    Reader(const platform::Settings& s, std::vector<std::string>& errors) : m_settings(s), m_errors(errors) {}

    // The fallback stands in for an absent key only. A key that is present but empty comes back as
    // "", which is why callers test for emptiness themselves.
    std::string text(const char* key, const std::string& fallback) const
    {
        return m_settings.readString(key).value_or(fallback);
    }

    // A whole decimal integer from low to high; fallback when the key is absent.
    template <class T>
    T number(const char* key, T fallback, T low, T high)
    {
        const auto raw = m_settings.readString(key);
        if (!raw)
            return fallback;
        T v{};
        const char* first = raw->data();
        const char* last = first + raw->size();
        const auto [end, ec] = std::from_chars(first, last, v);
        // from_chars stops at the first character that is no digit, so "18 83" ends after 18 and
        // "1883x" after 1883, and the end check refuses both. A number too large for T sets ec
        // instead of wrapping.
        if (raw->empty() || ec != std::errc() || end != last || v < low || v > high) {
            m_errors.push_back("invalid value for \"" + std::string(key) + "\": \"" + *raw + "\" (an integer from "
                + std::to_string(low) + " to " + std::to_string(high) + ")");
            // The default keeps the pass going and gives later comparisons a value within range: a
            // RawDays of "0" is reported once and then counts as 14 against CompactDays.
            return fallback;
        }
        return v;
    }

    void error(std::string line) { m_errors.push_back(std::move(line)); }

private:
    const platform::Settings& m_settings;
    std::vector<std::string>& m_errors;
};

bool isUri(const std::string& s)
{
    return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0;
}

// "password=…" (or "password = …", or a URI's "password=" parameter).
bool holdsPassword(const std::string& conninfo)
{
    // The search goes on after a match that is no keyword: in "dbname=password password=x" the
    // first hit follows "=" and is passed over, the second follows a space and counts.
    for (std::size_t at = conninfo.find("password"); at != std::string::npos; at = conninfo.find("password", at + 1)) {
        const bool starts = at == 0 || conninfo[at - 1] == ' ' || conninfo[at - 1] == '?' || conninfo[at - 1] == '&';
        // Steps over the 8 letters of "password" and then any spaces, since the keyword form
        // allows them before the equals sign.
        std::size_t i = at + 8;
        while (i < conninfo.size() && conninfo[i] == ' ')
            ++i;
        if (starts && i < conninfo.size() && conninfo[i] == '=')
            return true;
    }
    return false;
}

// Adds at most one error per string: missing, then malformed, then holding a password. The last
// message leaves the value out, so the password does not reach the log.
void checkConnection(Reader& r, const char* key, const std::string& conninfo, bool required)
{
    if (conninfo.empty()) {
        if (required)
            r.error("missing \"" + std::string(key) + "\" (a libpq connection string)");
        return;
    }
    if (const std::string why = db::checkConnectionString(conninfo); !why.empty())
        r.error("invalid value for \"" + std::string(key) + "\": " + why);
    else if (holdsPassword(conninfo))
        r.error("\"" + std::string(key) + "\" must not hold a password: use the libpq password file");
}

// A file named by a setting must be there to read now, not at the first connect.
void checkReadable(Reader& r, const char* key, const std::string& path)
{
    if (::access(path.c_str(), R_OK) != 0)
        r.error("could not read \"" + path + "\" (\"" + key + "\"): " + std::strerror(errno));
}

// "host:port" or "[v6]:port"; port 0: any free one (tests).
bool splitListen(const std::string& s, std::string& host, int& port)
{
    // The last colon separates the port, because a bracketed IPv6 host has colons of its own:
    // "[::1]:9000" gives "[::1]" and "9000". A colon at position 0 means there is no host, and
    // refusing it here keeps host.front() below valid.
    std::size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = s.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // An unbracketed "::1:8080" could be a host with a port or one whole address, so it is
        // refused.
        return false;
    }
    const char* first = s.data() + colon + 1;
    const char* last = s.data() + s.size();
    const auto [end, ec] = std::from_chars(first, last, port);
    return first != last && ec == std::errc() && end == last && port >= 0 && port <= 65535;
}

} // namespace

// Compares text and resolves no names, so another name for this machine counts as not loopback.
bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "::1")
        return true;
    int parts[4];
    char tail = 0;
    return std::sscanf(host.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) == 4
        && parts[0] == 127 && std::all_of(parts + 1, parts + 4, [](int p) { return p >= 0 && p <= 255; });
}

// Appends the new login and leaves an earlier one in place. user goes in as it is, without quoting
// or URI escaping, so it must be a plain name.
std::string withUser(const std::string& conninfo, const std::string& user)
{
    if (isUri(conninfo))
        return conninfo + (conninfo.find('?') == std::string::npos ? "?" : "&") + "user=" + user;
    // The last value of a keyword is the one libpq takes.
    return conninfo + (conninfo.empty() ? "" : " ") + "user=" + user;
}

ConfigRead readCentralConfig(const platform::Settings& s, const std::filesystem::path& settingsFile)
{
    ConfigRead out;
    // A fresh record already holds the defaults, so passing a field as its own fallback keeps the
    // default when the key is absent.
    CentralConfig& c = out.config;
    Reader r(s, out.errors);

    c.brokerHost = r.text("BrokerHost", c.brokerHost);
    if (c.brokerHost.empty())
        r.error("\"BrokerHost\" is empty");
    c.brokerPort = r.number("BrokerPort", c.brokerPort, 1, 65535);
    c.brokerTls = r.number("BrokerTls", 0, 0, 1) == 1;
    c.brokerCaFile = r.text("BrokerCaFile", "");
    if (c.brokerTls && c.brokerCaFile.empty())
        r.error("\"BrokerTls\" is 1, but \"BrokerCaFile\" is not given");
    if (!c.brokerTls && !c.brokerCaFile.empty())
        r.error("\"BrokerCaFile\" is given, but \"BrokerTls\" is 0");
    if (!c.brokerCaFile.empty())
        checkReadable(r, "BrokerCaFile", c.brokerCaFile);
    c.brokerUser = r.text("BrokerUser", "");
    c.brokerPasswordFile = r.text("BrokerPasswordFile", "");
    if (!c.brokerPasswordFile.empty() && c.brokerUser.empty())
        r.error("\"BrokerPasswordFile\" is given, but \"BrokerUser\" is not");
    if (!c.brokerPasswordFile.empty())
        checkReadable(r, "BrokerPasswordFile", c.brokerPasswordFile);
    c.clientId = r.text("ClientId", c.clientId);
    // 65535 bytes is the longest string MQTT's two-byte length prefix can describe. The characters
    // refused below are the ones with a meaning in topics.
    if (c.clientId.empty() || c.clientId.size() > 65535)
        r.error("invalid value for \"ClientId\": \"" + c.clientId + "\" (from 1 to 65535 bytes)");
    else if (c.clientId.find_first_of("+#/") != std::string::npos)
        r.error("invalid value for \"ClientId\": \"" + c.clientId + "\" (no \"+\", \"#\" or \"/\")");

    c.writeConnection = r.text("WriteConnection", "");
    checkConnection(r, "WriteConnection", c.writeConnection, true);
    c.readConnection = r.text("ReadConnection", "");
    checkConnection(r, "ReadConnection", c.readConnection, true);
    const auto init = s.readString("InitConnection");
    // With no WriteConnection this stays empty instead of becoming "user=postgres". Only a string
    // given explicitly is checked, so a bad WriteConnection is not reported a second time under
    // another name.
    c.initConnection = init ? *init : (c.writeConnection.empty() ? "" : withUser(c.writeConnection, "postgres"));
    if (init)
        checkConnection(r, "InitConnection", c.initConnection, true);

    c.httpListen = r.text("HttpListen", c.httpListen);
    if (!splitListen(c.httpListen, c.httpHost, c.httpPort))
        r.error("invalid value for \"HttpListen\": \"" + c.httpListen + "\" (HOST:PORT)");

    c.rawDays = r.number("RawDays", c.rawDays, 1, 36500);
    c.compactDays = r.number("CompactDays", c.compactDays, 1, 36500);
    if (c.compactDays < c.rawDays)
        r.error("\"CompactDays\" (" + std::to_string(c.compactDays) + ") is less than \"RawDays\" ("
            + std::to_string(c.rawDays) + ")");
    c.staleSeconds = r.number("StaleSeconds", c.staleSeconds, 1, 86400);
    // The type is spelled out because the std::int64_t fallback and the int bounds would otherwise
    // deduce different types for T.
    c.backlogSlots = r.number<std::int64_t>("BacklogSlots", c.backlogSlots, 1, 100000000);

    const std::filesystem::path beside = settingsFile.parent_path();
    const std::string spool = r.text("SpoolDir", "spool");
    if (spool.empty())
        r.error("\"SpoolDir\" is empty");
    c.spoolDir = std::filesystem::path(spool).is_absolute() ? std::filesystem::path(spool) : beside / spool;
    // Normalizing works on the text alone and does not follow symbolic links. absolute() matters
    // when the settings file itself was named by a relative path.
    c.spoolDir = std::filesystem::absolute(c.spoolDir).lexically_normal();

    c.wwwDir = r.text("WwwDir", c.wwwDir);
    if (c.wwwDir.empty())
        r.error("\"WwwDir\" is empty");
    c.websocketUrl = r.text("WebsocketUrl", "");
    if (!c.websocketUrl.empty() && c.websocketUrl.rfind("ws://", 0) != 0 && c.websocketUrl.rfind("wss://", 0) != 0)
        r.error("invalid value for \"WebsocketUrl\": \"" + c.websocketUrl + "\" (ws://… or wss://…)");
    c.siteTopic = r.text("SiteTopic", "");
    if (!c.siteTopic.empty())
        if (const std::string why = checkSiteTopic(c.siteTopic); !why.empty())
            r.error("invalid value for \"SiteTopic\": \"" + c.siteTopic + "\" (" + why + ")");

    c.usersFile = r.text("UsersFile", "");
    c.tlsCertFile = r.text("TlsCertFile", "");
    c.tlsKeyFile = r.text("TlsKeyFile", "");
    if (c.tlsCertFile.empty() != c.tlsKeyFile.empty())
        r.error(c.tlsCertFile.empty() ? "\"TlsKeyFile\" is given, but \"TlsCertFile\" is not"
                                      : "\"TlsCertFile\" is given, but \"TlsKeyFile\" is not");
    for (const auto& [key, path] : {std::pair<const char*, const std::string&>{"UsersFile", c.usersFile},
             {"TlsCertFile", c.tlsCertFile}, {"TlsKeyFile", c.tlsKeyFile}})
        if (!path.empty())
            checkReadable(r, key, path);
    const bool loopback = isLoopbackHost(c.httpHost);
    if (c.usersFile.empty() && !loopback)
        r.error("\"HttpListen\" is not a loopback address, but \"UsersFile\" is not given: "
                "the API would answer anybody");
    if (!c.usersFile.empty() && c.tlsCertFile.empty() && !loopback)
        r.error("\"HttpListen\" is not a loopback address, but \"TlsCertFile\" is not given: "
                "passwords would cross the network in clear");
    return out;
}

} // namespace central
