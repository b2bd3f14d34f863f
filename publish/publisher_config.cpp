#include "publish/publisher_config.h"

#include "platform/settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace publish {

namespace {

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "orvello";
    return name;
}

// A topic level must not hold the separators or wildcards of MQTT.
bool validStationId(const std::string& id)
{
    return !id.empty() && id.find_first_of("/+#") == std::string::npos;
}

} // namespace

ConfigRead readPublisherConfig(const platform::Settings& settings)
{
    ConfigRead r;
    PublisherConfig& c = r.config;
    c.host = settings.readString("MqttHost", "");
    if (c.host.empty())
        return r;
    const std::int64_t port = settings.readInt("MqttPort", 1883);
    const std::int64_t qos = settings.readInt("MqttQos", 1);
    const std::int64_t acceptCommands = settings.readInt("MqttAcceptCommands", 0);
    c.station = settings.readString("MqttStation", "");
    if (c.station.empty())
        c.station = hostName();
    c.user = settings.readString("MqttUser", "");
    c.passwordFile = settings.readString("MqttPasswordFile", "");
    c.tls = settings.readInt("MqttTls", 0) != 0;
    c.caFile = settings.readString("MqttCaFile", "");
    c.live = settings.readInt("MqttLive", 1) != 0;

    if (port < 1 || port > 65535)
        r.error = "MqttPort: нужен номер порта от 1 до 65535";
    else if (qos < 0 || qos > 2)
        r.error = "MqttQos: нужно 0, 1 или 2";
    else if (!validStationId(c.station))
        r.error = "MqttStation: идентификатор станции не может содержать \"/\", \"+\" или \"#\"";
    else if (!c.passwordFile.empty() && c.user.empty())
        r.error = "MqttPasswordFile задан без MqttUser";
    else if (acceptCommands != 0 && acceptCommands != 1)
        r.error = "MqttAcceptCommands: нужно 0 или 1";
    c.acceptCommands = acceptCommands == 1;
    c.port = static_cast<int>(port);
    c.qos = static_cast<int>(qos);
    return r;
}

std::optional<std::string> readPasswordFile(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "файл пароля \"" + path + "\" не прочитан: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string password;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        error = "файл пароля \"" + path + "\" пуст";
        return std::nullopt;
    }
    return password;
}

} // namespace publish
