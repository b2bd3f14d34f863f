#include "platform/time_zone.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace platform {

namespace {

constexpr const char* kZoneInfo = "/usr/share/zoneinfo/";

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

std::tm localTm(std::int64_t utcMs)
{
    const std::time_t secs = static_cast<std::time_t>(floorDiv(utcMs, 1000));
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

// A zone name is a relative path of the zone database ("Europe/Berlin", "UTC").
bool isZoneName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos)
        return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::string(kZoneInfo) + name, ec);
}

} // namespace

LocalDateTime localFromUtc(std::int64_t utcMs)
{
    LocalDateTime t = civilFromMilliseconds(utcMs + std::int64_t{utcOffsetAt(utcMs)} * 1000);
    t.second = std::min(t.second, 59);
    return t;
}

int utcOffsetAt(std::int64_t utcMs) { return static_cast<int>(localTm(utcMs).tm_gmtoff); }

std::int64_t utcFromLocal(const LocalDateTime& local)
{
    // The local time read as if it were UTC; the true moment lies within a
    // day of it, at one of the offsets in force around it.
    const std::int64_t naive = millisecondsFromCivil(local);
    constexpr std::int64_t kDayMs = 86400000;
    const std::array<int, 2> offsets{utcOffsetAt(naive - kDayMs), utcOffsetAt(naive + kDayMs)};
    std::optional<std::int64_t> best;
    for (const int offset : offsets) {
        const std::int64_t utc = naive - std::int64_t{offset} * 1000;
        if (utcOffsetAt(utc) == offset && (!best || utc > *best))
            best = utc;
    }
    if (!best) {
        // Neither reading names the time: it lies in the hour skipped in
        // spring; as the offset before the skip reads it.
        best = naive - std::int64_t{offsets[0]} * 1000;
    }
    return *best;
}

std::string utcOffsetText(int offsetSeconds)
{
    const char sign = offsetSeconds < 0 ? '-' : '+';
    const int minutes = std::abs(offsetSeconds) / 60;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, minutes / 60, minutes % 60);
    return buf;
}

std::optional<std::string> timeZoneName()
{
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        if (name.rfind(kZoneInfo, 0) == 0)
            name.erase(0, std::string(kZoneInfo).size());
        // A POSIX rule ("CET-1CEST") names no zone.
        return isZoneName(name) ? std::optional<std::string>(name) : std::nullopt;
    }
    std::ifstream file("/etc/timezone");
    std::string name;
    if (file && std::getline(file, name) && isZoneName(name))
        return name;
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
    const std::size_t at = target.find("zoneinfo/");
    if (!ec && at != std::string::npos && isZoneName(target.substr(at + 9)))
        return target.substr(at + 9);
    return std::nullopt;
}

} // namespace platform
