// orvellod: the recording station as a service, without a window and without
// Qt. Takes the same options as "orvello --headless" and the same INI
// settings file.
#include "platform/ini_settings.h"
#include "platform/program_start.h"
#include "service/command_line.h"
#include "service/headless_loop.h"

int main(int argc, char** argv)
{
    platform::ignoreFileSizeSignal();
    platform::OptionParser parser = service::serviceOptions();
    if (const auto status = parser.parse(argc, argv))
        return *status;
    service::CommandLine options;
    if (const auto status = service::takeOptions(parser, options))
        return *status;
    if (const auto status = parser.enterDirectory())
        return *status;
    platform::IniSettings settings(options.settingsFile.empty()
            ? platform::IniSettings::userFile()
            : std::filesystem::path(options.settingsFile));
    return service::runHeadless(options, settings);
}
