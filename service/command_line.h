// The station's command line, shared by orvellod and "orvello --headless":
// the values of its options, their checks, and orvellod's parser.
#pragma once

#include "platform/option_parser.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// What the command line asks for.
struct CommandLine {
    bool headless = false;
    std::optional<double> forSeconds;   // --for SECONDS
    std::string settingsFile;           // --settings FILE: an INI file instead of the user's settings
};

// Takes the value of the option "--for" or "--settings"; returns why it is
// refused, empty when it was taken.
std::string setOption(CommandLine& c, std::string_view name, std::string_view value);

// orvellod's options, those of "orvello --headless" (it runs headless whether
// or not --headless is given), with its help in Russian.
platform::OptionParser serviceOptions();

// --headless, --for and --settings as p read them, each value checked through
// setOption; nullopt when they were taken, otherwise the exit status after a
// usage error said on err. The settings file is made absolute, as it is named
// relative to where the program was started: --dir is entered only after.
std::optional<int> takeOptions(const platform::OptionParser& p, CommandLine& c, std::FILE* err = stderr);

// The whole start of the command line in the station's two programs: p
// parses argv, takeOptions takes the station's options, and --dir is entered.
// nullopt when the program is to go on, otherwise its exit status.
std::optional<int> readCommandLine(platform::OptionParser& p, int argc, const char* const* argv, CommandLine& c);

// The INI file of the plain settings: the one --settings names, else the
// user's; empty when the user has none (HOME not set).
std::filesystem::path iniSettingsFile(const CommandLine& c);

// The line said when there is no settings file: the run keeps its settings
// in memory.
std::string noSettingsFileText(const std::string& program);

// The commands of standard input, as --help lists them.
std::string commandsText();

// A decimal number in the C locale; a comma is taken for the point.
std::optional<double> decimalNumber(std::string_view s);

} // namespace service
