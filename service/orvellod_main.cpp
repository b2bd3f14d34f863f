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
    service::CommandLine options;
    if (const auto status = service::readCommandLine(parser, argc, argv, options))
        return *status;
    platform::IniSettings settings(service::iniSettingsFile(options));
    return service::runHeadless(options, settings);
}
