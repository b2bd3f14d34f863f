#include "service/command_line.h"

#include "platform/ini_settings.h"

#include <charconv>
#include <cmath>
#include <filesystem>

namespace service {

std::optional<double> decimalNumber(std::string_view s)
{
    std::string t(s);
    for (char& c : t)
        if (c == ',')
            c = '.';
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string setOption(CommandLine& c, std::string_view name, std::string_view value)
{
    if (name == "--for") {
        const auto seconds = decimalNumber(value);
        if (!seconds || *seconds < 0)
            return "--for needs a number of seconds, not \"" + std::string(value) + "\"";
        c.forSeconds = *seconds;
    } else if (name == "--settings") {
        if (value.empty())
            return "--settings needs a file name";
        c.settingsFile = std::filesystem::absolute(std::filesystem::path(value)).string();
    } else {
        return "unknown option \"" + std::string(name) + "\"";
    }
    return {};
}

platform::OptionParser serviceOptions()
{
    platform::OptionParser p({"orvellod", platform::Language::English, {},
        "Runs the recording station without a window in the current directory\n"
        "(chanel.bas, display.dat, day files, alarm.LOG): acquisition starts at once\n"
        "and commands are read on standard input; with a terminal, the live table is\n"
        "shown. Options take their value as the next argument or after \"=\".",
        commandsText()});
    p.flag("--headless", "without a window, as orvellod always runs");
    p.value("--for", "SECONDS", "stop acquisition and exit after this time");
    p.value("--settings", "FILE", "keep the settings in this INI file instead of the user's");
    return p;
}

std::optional<int> takeOptions(const platform::OptionParser& p, CommandLine& c, std::FILE* err)
{
    c.headless = p.isSet("--headless");
    for (const char* name : {"--for", "--settings"}) {
        if (!p.isSet(name))
            continue;
        if (const std::string error = setOption(c, name, p.value(name)); !error.empty())
            return p.usageError(error, err);
    }
    return std::nullopt;
}

std::optional<int> readCommandLine(platform::OptionParser& p, int argc, const char* const* argv, CommandLine& c)
{
    if (const auto status = p.parse(argc, argv))
        return status;
    if (const auto status = takeOptions(p, c))
        return status;
    return p.enterDirectory();
}

std::filesystem::path iniSettingsFile(const CommandLine& c)
{
    return c.settingsFile.empty() ? platform::IniSettings::userFile() : std::filesystem::path(c.settingsFile);
}

std::string commandsText()
{
    return "Commands (one a line):\n"
           "  start            switch acquisition on (when it is off)\n"
           "  stop             switch acquisition off (when it is on)\n"
           "  set N VALUE      hand VALUE to set-point channel N (an index or a code)\n"
           "  ack              acknowledge every alarm (as ACK on the panel)\n"
           "  status           one line per channel: index, code, value, unit,\n"
           "                   pending write, alarm state; then the station's counters\n"
           "  quit             stop acquisition and exit (as do SIGINT, SIGTERM, SIGHUP);\n"
           "                   the end of standard input is not a quit\n";
}

} // namespace service
