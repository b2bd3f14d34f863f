// orvellod: the recording station as a service, without a window and without
// Qt. Takes the same options as "orvello --headless" and the same INI
// settings file.
#include "platform/ini_settings.h"
#include "platform/memory_settings.h"
#include "platform/program_start.h"
#include "service/command_line.h"
#include "service/headless_loop.h"

#include <cstdio>

int main(int argc, char** argv)
{
    platform::ignoreFileSizeSignal();
    platform::OptionParser parser = service::serviceOptions();
    service::CommandLine options;
    if (const auto status = service::readCommandLine(parser, argc, argv, options))
        return *status;
    if (parser.inStationFolder() && platform::stationFolderNeedsFilling())
        std::fprintf(stderr, "orvellod: %s\n",
                     platform::stationFolderFillingHint(std::filesystem::current_path(),
                                                        platform::installedDemoFolder()).c_str());
    const std::filesystem::path file = service::iniSettingsFile(options);
    if (file.empty()) {
        std::fprintf(stderr, "%s\n", service::noSettingsFileText("orvellod").c_str());
        platform::MemorySettings settings;
        return service::runHeadless(options, settings);
    }
    platform::IniSettings settings(file);
    return service::runHeadless(options, settings);
}
