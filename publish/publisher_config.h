// The settings of the MQTT publisher, read once at every Start of acquisition.
#pragma once

#include <optional>
#include <string>

namespace platform {
class Settings;
}

namespace publish {

struct PublisherConfig {
    std::string host;          // "MqttHost"; empty: the publisher is off
    int port = 1883;           // "MqttPort"
    std::string station;       // "MqttStation": the id in the topics; the host name by default
    std::string user;          // "MqttUser"; empty: no login
    std::string passwordFile;  // "MqttPasswordFile": the file whose first line is the password
    bool tls = false;          // "MqttTls" non-zero
    std::string caFile;        // "MqttCaFile": the authorities that sign the broker's certificate
    int qos = 1;               // "MqttQos" (0, 1 or 2) for state, meta and values; alarms always 1
    bool acceptCommands = false; // "MqttAcceptCommands" 1: acknowledgements from the centre on cmd/ack
    bool live = true;          // "MqttLive" non-zero: every channel's value once per poll cycle

    bool enabled() const { return !host.empty(); }
    std::string topic(const std::string& leaf) const { return "station/" + station + "/" + leaf; }
};

struct ConfigRead {
    PublisherConfig config;
    std::string error; // why the settings cannot be used (the station's language); empty when they can
};

ConfigRead readPublisherConfig(const platform::Settings& settings);

// The password: the first line of the file, without its line end. Nothing,
// with error set to a text that names the file but never its contents, when
// the file cannot be read.
std::optional<std::string> readPasswordFile(const std::string& path, std::string& error);

} // namespace publish
