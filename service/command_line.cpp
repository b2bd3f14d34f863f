#include "service/command_line.h"

#include <charconv>
#include <cmath>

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
    } else if (name == "--settings" || name == "--dir") {
        if (value.empty())
            return std::string(name) + (name == "--dir" ? " needs a directory" : " needs a file name");
        (name == "--dir" ? c.dir : c.settingsFile) = std::string(value);
    } else {
        return "unknown option \"" + std::string(name) + "\"";
    }
    return {};
}

CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine c;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            // Nothing follows the options: the station takes no file names.
            if (i + 1 < argc)
                c.error = "unexpected argument \"" + std::string(argv[i + 1]) + "\"";
            return c;
        }
        // "--name=value" as well as "--name value".
        const std::size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string_view::npos;
        const std::string_view name = a.substr(0, eq);
        const bool takesValue = name == "--for" || name == "--settings" || name == "--dir";
        if (eq != std::string_view::npos && !takesValue) {
            c.error = name == "--headless" || name == "--help" || name == "--version"
                ? std::string(name) + " takes no value"
                : "unknown option \"" + std::string(a) + "\"";
            return c;
        }
        if (name == "--headless") {
            c.headless = true;
        } else if (name == "--help" || name == "-h") {
            c.help = true;
        } else if (name == "--version") {
            c.version = true;
        } else if (takesValue) {
            if (eq == std::string_view::npos && i + 1 >= argc) {
                c.error = std::string(name) + " needs a value";
                return c;
            }
            c.error = setOption(c, name, eq != std::string_view::npos ? a.substr(eq + 1) : std::string_view(argv[++i]));
            if (!c.error.empty())
                return c;
        } else {
            c.error = "unknown option \"" + std::string(a) + "\"";
            return c;
        }
    }
    return c;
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
           "  quit             stop acquisition and exit (as do SIGINT and SIGTERM);\n"
           "                   the end of standard input is not a quit\n";
}

std::string serviceUsageText()
{
    return "Usage: orvellod [--for SECONDS] [--settings FILE] [--dir DIR]\n"
           "       orvellod --help | --version\n"
           "\n"
           "Runs the recording station without a window in the current directory\n"
           "(chanel.bas, display.dat, day files, alarm.LOG): acquisition starts at once\n"
           "and commands are read on standard input; with a terminal, the live table is\n"
           "shown. Options take their value as the next argument or after \"=\".\n"
           "\n"
           "  --for SECONDS    stop acquisition and exit after this time\n"
           "  --settings FILE  keep the settings in this INI file instead of the user's\n"
           "  --dir DIR        work in DIR instead of the current directory\n"
           "  --help           this text\n"
           "  --version        the program's version\n"
           "\n"
        + commandsText();
}

} // namespace service
