// The service's command line and its usage texts; "orvello --headless"
// shares the option values' checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// What the command line asks for.
struct CommandLine {
    bool headless = false;
    bool help = false;
    bool version = false;
    std::optional<double> forSeconds;   // --for SECONDS
    std::string settingsFile;           // --settings FILE: an INI file instead of the user's settings
    std::string dir;                    // --dir DIR: the working directory
    std::string error;                  // an unknown option or a bad value; exit status 2
};

// Options as "--name value" or "--name=value"; "--" ends them. orvellod
// takes the same ones as "orvello --headless" (and runs headless whether or
// not --headless is given).
CommandLine parseCommandLine(int argc, const char* const* argv);
// Takes the value of the option "--for", "--settings" or "--dir"; returns
// why it is refused, empty when it was taken.
std::string setOption(CommandLine& c, std::string_view name, std::string_view value);
std::string serviceUsageText(); // orvellod's
// The commands of standard input, as --help lists them.
std::string commandsText();

// A decimal number in the C locale; a comma is taken for the point.
std::optional<double> decimalNumber(std::string_view s);

} // namespace service
