/*
 * Turns the stored settings into a checked publisher configuration, and loads the broker password
 * from its file into a buffer that is wiped after use. The two steps are separate: the first
 * checks that a password file comes with a user but does not open it, the second takes a path and
 * knows nothing of the settings. Both report a failure as one text, so a caller looks at that
 * before using the result.
 */
#include "publish/publisher_config.h"

#include "platform/posix_io.h"
#include "platform/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace publish {

namespace {

std::string hostName()
{
    // gethostname may cut a long name without ending it. The zeroed buffer, offered one byte
    // short, keeps a terminator in either case.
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
    // A publisher that is off is no error: the other settings are not even read, so a bad port
    // goes unreported until a host is set.
    if (c.host.empty())
        return r;
    const std::int64_t port = settings.readInt("MqttPort", 1883);
    const std::int64_t qos = settings.readInt("MqttQos", 1);
    const std::int64_t acceptCommands = settings.readInt("MqttAcceptCommands", 0);
    const std::int64_t backfillDays = settings.readInt("MqttBackfillDays", 1);
    c.station = settings.readString("MqttStation", "");
    if (c.station.empty())
        c.station = hostName();
    c.stationName = settings.readString("MqttStationName", "");
    c.user = settings.readString("MqttUser", "");
    c.passwordFile = settings.readString("MqttPasswordFile", "");
    c.tls = settings.readInt("MqttTls", 0) != 0;
    c.caFile = settings.readString("MqttCaFile", "");
    c.live = settings.readInt("MqttLive", 1) != 0;

    // The first fault wins: port 0 with QoS 3 names just the port. The checks run on the 64-bit
    // numbers, before the casts below could turn a huge one into a valid int.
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
    else if (backfillDays < 0 || backfillDays > kMaxBackfillDays)
        r.error = "MqttBackfillDays: нужно число дней от 0 до " + std::to_string(kMaxBackfillDays);
    c.backfillDays = static_cast<int>(std::clamp<std::int64_t>(backfillDays, 0, kMaxBackfillDays));
    c.acceptCommands = acceptCommands == 1;
    c.port = static_cast<int>(port);
    c.qos = static_cast<int>(qos);
    return r;
}

namespace {

// explicit_bzero, because a compiler may drop a plain memset on a buffer that is about to die.
void wipe(void* data, std::size_t size) { ::explicit_bzero(data, size); }

} // namespace

Password::~Password() { wipe(m_bytes.data(), m_bytes.size()); }

bool readPasswordFile(const std::string& path, Password& password, std::string& error)
{
    // Wiped before the open, so a reused object does not keep the earlier password when the new
    // file fails.
    wipe(password.m_bytes.data(), password.m_bytes.size());
    password.m_size = 0;
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        error = "файл пароля \"" + path + "\" не прочитан: " + std::strerror(errno);
        return false;
    }
    // One byte more than the bound tells a file over it; a pipe or a huge
    // file is never read further.
    const platform::IoResult got = platform::readAll(fd.get(), password.m_bytes.data(), password.m_bytes.size());
    if (got.error != 0) {
        wipe(password.m_bytes.data(), password.m_bytes.size());
        error = "файл пароля \"" + path + "\" не прочитан: " + std::strerror(got.error);
        return false;
    }
    if (got.done > kMaxPasswordFileBytes) {
        wipe(password.m_bytes.data(), password.m_bytes.size());
        error = "MqttPasswordFile: файл пароля \"" + path + "\" длиннее " + std::to_string(kMaxPasswordFileBytes)
            + " байт, пароль не взят";
        return false;
    }
    const std::string_view bytes(password.m_bytes.data(), got.done);
    // Without a newline find gives npos and min takes the whole file. For "abc\r\nx" it gives 4,
    // and the CR brings it to 3.
    std::size_t size = std::min(bytes.find('\n'), bytes.size());
    if (size > 0 && bytes[size - 1] == '\r')
        --size;
    // Everything after the first line goes, the terminating zero stays.
    wipe(password.m_bytes.data() + size, password.m_bytes.size() - size);
    password.m_size = size;
    if (size == 0) {
        error = "файл пароля \"" + path + "\" пуст";
        return false;
    }
    return true;
}

} // namespace publish
