// orvellod: the recording station as a service, without a window and without
// Qt. Takes the same options as "orvello --headless" and the same INI
// settings file.
#include "formats/text_file.h"
#include "platform/ini_settings.h"
#include "service/headless_loop.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG, which the archive
    // handles as it does a full disk, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const service::CommandLine options = service::parseCommandLine(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "orvellod: %s\n%s", options.error.c_str(), service::serviceUsageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(service::serviceUsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("orvellod %s\n", STATION_VERSION);
        return 0;
    }
    // A settings file named relative to where the program was started.
    const std::filesystem::path settingsFile = options.settingsFile.empty()
        ? platform::IniSettings::userFile()
        : std::filesystem::absolute(options.settingsFile);
    if (!options.dir.empty()) {
        if (const std::string error = formats::enterDirectory(options.dir); !error.empty()) {
            std::fprintf(stderr, "orvellod: %s\n", error.c_str());
            return 2;
        }
    }
    platform::IniSettings settings(settingsFile);
    return service::runHeadless(options, settings);
}
