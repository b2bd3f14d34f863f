// Orvello: the recording station.
#include "platform/ini_settings.h"
#include "platform/memory_settings.h"
#include "platform/program_start.h"
#include "platform/qt_settings.h"
#include "service/command_line.h"
#include "service/headless_loop.h"
#include "shell/window_program.h"

#include <QString>

#include <cstdio>

namespace {

// The options of "orvello --headless" are orvellod's, in the station's language.
platform::OptionParser optionParser()
{
    platform::OptionParser p({"orvello", platform::Language::Russian, {},
        "Станция регистрации: опрос каналов, тренды, архив по дням, журнал аварий в рабочем каталоге\n"
        "(chanel.bas, display.dat, файлы дней, alarm.LOG); с окном, если не задан --headless.",
        service::commandsText()});
    p.flag("--headless", "без окна: опрос сразу, команды со стандартного ввода; на терминале живая таблица");
    p.value("--for", "СЕКУНДЫ", "(без окна) остановить опрос и выйти через СЕКУНДЫ секунд");
    p.value("--settings", "ФАЙЛ", "хранить настройки в этом INI-файле, а не в настройках пользователя");
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    platform::ignoreFileSizeSignal();
    platform::OptionParser parser = optionParser();
    service::CommandLine options;
    if (const auto status = service::readCommandLine(parser, argc, argv, options))
        return *status;
    if (!options.headless) {
        if (const auto status = platform::refuseWithoutDisplay("orvello", "orvello --headless"))
            return *status;
    } else if (parser.inStationFolder() && platform::stationFolderNeedsFilling()) {
        std::fprintf(stderr, "orvello: %s\n",
                     platform::stationFolderFillingHint(std::filesystem::current_path(),
                                                        platform::installedDemoFolder()).c_str());
    }
    // Without HOME the user has no settings file: Qt's store would take one
    // under "/", so the run keeps them in memory and says so.
    if (options.settingsFile.empty() && service::iniSettingsFile(options).empty()) {
        std::fprintf(stderr, "%s\n", service::noSettingsFileText("orvello").c_str());
        platform::MemorySettings settings;
        return options.headless ? service::runHeadless(options, settings)
                                : shell::runWindow(argc, argv, settings, parser.inStationFolder());
    }
#if !defined(_WIN32)
    // Without a window the settings are the same INI file, read and written by
    // plain code: each Start and Stop writes "Start_ON", and the Qt store makes
    // the process grow a little with every write, which adds up on a service
    // that is started and stopped by the thousand.
    if (options.headless) {
        platform::IniSettings settings(service::iniSettingsFile(options));
        return service::runHeadless(options, settings);
    }
#endif
    platform::QtSettings settings = options.settingsFile.empty()
        ? platform::QtSettings()
        : platform::QtSettings(QString::fromLocal8Bit(options.settingsFile.c_str()));
    if (!options.headless)
        return shell::runWindow(argc, argv, settings, parser.inStationFolder());
    return service::runHeadless(options, settings);
}
