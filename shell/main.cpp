// Orvello: the recording station.
#include "platform/qt_settings.h"
#include "shell/headless.h"
#include "shell/window_program.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    const shell::CommandLine options = shell::parseCommandLine(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "orvello: %s\n%s", options.error.c_str(), shell::usageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(shell::usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("orvello %s\n", STATION_VERSION);
        return 0;
    }
    platform::QtSettings settings = options.settingsFile.empty()
        ? platform::QtSettings()
        : platform::QtSettings(QString::fromLocal8Bit(options.settingsFile.c_str()));
    if (!options.headless)
        return shell::runWindow(argc, argv, settings);
    return shell::runHeadless(options, settings);
}
