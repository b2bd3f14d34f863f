// centrald's settings: the [Settings] group of its INI file, each with its
// default, read and checked in one pass so that every problem is reported
// (each naming its setting) before any socket opens.
#pragma once

#include "platform/settings.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace central {

struct CentralConfig {
    std::string brokerHost = "127.0.0.1";
    int brokerPort = 1883;
    bool brokerTls = false;
    std::string brokerCaFile;
    std::string brokerUser;
    std::string brokerPasswordFile;
    std::string clientId = "centrald";
    std::string writeConnection;
    std::string readConnection;
    // The superuser's string for --init-db: WriteConnection's with user=postgres
    // unless InitConnection is given.
    std::string initConnection;
    std::string httpListen = "127.0.0.1:8080";
    std::string httpHost = "127.0.0.1";   // HttpListen taken apart
    int httpPort = 8080;
    int rawDays = 14;
    int compactDays = 3650;
    int staleSeconds = 30;
    std::filesystem::path spoolDir;       // absolute: "spool" beside the settings file by default
    std::int64_t backlogSlots = 100000;
    std::string wwwDir = "/usr/share/station-central/www";
    std::string websocketUrl;
    // The site bridges' notification topic, one "+" level for the site
    // (e.g. "centre/bridge/+/state"); empty: no sites watched.
    std::string siteTopic;
    // Logins of the page and the API (scripts/central_users.py writes the
    // file); empty: logins off, allowed on a loopback HttpListen only.
    std::string usersFile;
    // HTTPS: both or neither. Logins on a non-loopback HttpListen need them.
    std::string tlsCertFile;
    std::string tlsKeyFile;
};

struct ConfigRead {
    CentralConfig config;
    std::vector<std::string> errors; // one line each, naming the setting; empty: the config is good
};

// settingsFile: where the settings came from; a relative SpoolDir is taken
// beside it.
ConfigRead readCentralConfig(const platform::Settings& settings, const std::filesystem::path& settingsFile);

// 127.0.0.0/8, ::1 or "localhost": reachable from this machine only.
bool isLoopbackHost(const std::string& host);

// A connection string with its login replaced by user (keyword form or URI).
std::string withUser(const std::string& conninfo, const std::string& user);

} // namespace central
