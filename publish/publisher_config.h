// The settings of the MQTT publisher, read once at every Start of acquisition.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Settings;
}

namespace publish {

// A month of day files at most: a longer outage is the centre's to ask for.
inline constexpr int kMaxBackfillDays = 31;

struct PublisherConfig {
    std::string host;          // "MqttHost"; empty: the publisher is off
    int port = 1883;           // "MqttPort"
    std::string station;       // "MqttStation": the id in the topics; the host name by default
    std::string stationName;   // "MqttStationName": the name the centre shows; empty: the centre shows the id
    std::string user;          // "MqttUser"; empty: no login
    std::string passwordFile;  // "MqttPasswordFile": the file whose first line is the password
    bool tls = false;          // "MqttTls" non-zero
    std::string caFile;        // "MqttCaFile": the authorities that sign the broker's certificate
    int qos = 1;               // "MqttQos" (0, 1 or 2) for state, meta and values; alarms always 1
    bool acceptCommands = false; // "MqttAcceptCommands" 1: acknowledgements from the centre on cmd/ack
    bool live = true;          // "MqttLive" non-zero: every channel's value once per poll cycle
    int backfillDays = 1;      // "MqttBackfillDays": with no usable "mqtt.state", the days of day files sent again

    bool enabled() const { return !host.empty(); }
    std::string topic(const std::string& leaf) const { return "station/" + station + "/" + leaf; }
};

struct ConfigRead {
    PublisherConfig config;
    std::string error; // why the settings cannot be used (the station's language); empty when they can
};

ConfigRead readPublisherConfig(const platform::Settings& settings);

// The largest password file read; the password is its first line.
inline constexpr std::size_t kMaxPasswordFileBytes = 4096;

// A password for the time of one login: a fixed buffer on the stack, wiped
// when it goes, never copied.
class Password {
public:
    Password() = default;
    ~Password();
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    const char* c_str() const { return m_bytes.data(); }
    std::string_view view() const { return {m_bytes.data(), m_size}; }

private:
    friend bool readPasswordFile(const std::string& path, Password& password, std::string& error);
    std::array<char, kMaxPasswordFileBytes + 1> m_bytes{};
    std::size_t m_size = 0;
};

// The password: the first line of the file, without its line end. False,
// with error set to a text that names the file but never its contents, when
// the file cannot be read, is empty or is longer than kMaxPasswordFileBytes
// (then no more than that is read).
bool readPasswordFile(const std::string& path, Password& password, std::string& error);

} // namespace publish
