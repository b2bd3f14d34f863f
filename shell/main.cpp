// Orvello: the recording station.
#include "platform/program_options.h"
#include "platform/ini_settings.h"
#include "platform/qt_settings.h"
#include "service/headless_loop.h"
#include "shell/window_program.h"

#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstdio>

namespace {

// The command line through Qt's parser, so that "--for=5", "--settings=x.ini"
// and "--" are taken as every Qt program takes them. Returns the exit status
// when the program is to end at once.
std::optional<int> readOptions(int argc, char** argv, service::CommandLine& c)
{
    platform::ProgramOptions options(QStringLiteral("orvello"),
        QStringLiteral("Станция регистрации: опрос каналов, тренды, архив по дням, журнал аварий в рабочем каталоге\n"
                       "(chanel.bas, display.dat, файлы дней, alarm.LOG); с окном, если не задан --headless."));
    QCommandLineParser& parser = options.parser();
    const QCommandLineOption headless(QStringLiteral("headless"),
        QStringLiteral("без окна: опрос сразу, команды со стандартного ввода; на терминале живая таблица"));
    const QCommandLineOption forSeconds(QStringLiteral("for"),
        QStringLiteral("(без окна) остановить опрос и выйти через SECONDS секунд"), QStringLiteral("SECONDS"));
    const QCommandLineOption settings(QStringLiteral("settings"),
        QStringLiteral("хранить настройки в этом INI-файле, а не в настройках пользователя"), QStringLiteral("FILE"));
    parser.addOption(headless);
    parser.addOption(forSeconds);
    parser.addOption(settings);
    if (const auto status = options.parse(argc, argv, QString::fromStdString(service::commandsText())))
        return status;

    c.headless = parser.isSet(headless);
    for (const auto& [option, name] : {std::pair{&forSeconds, "--for"}, std::pair{&settings, "--settings"}}) {
        if (!parser.isSet(*option))
            continue;
        const std::string error = service::setOption(c, name, parser.value(*option).toLocal8Bit().toStdString());
        if (!error.empty()) {
            std::fprintf(stderr, "orvello: %s (справка: orvello --help)\n", error.c_str());
            return 2;
        }
    }
    // A settings file named relative to where the program was started.
    if (!c.settingsFile.empty())
        c.settingsFile = QFileInfo(QString::fromLocal8Bit(c.settingsFile.c_str())).absoluteFilePath().toLocal8Bit().toStdString();
    return options.enterDirectory();
}

} // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG, which the archive
    // handles as it does a full disk, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    service::CommandLine options;
    if (const auto status = readOptions(argc, argv, options))
        return *status;
#if !defined(_WIN32)
    // Without a window the settings are the same INI file, read and written by
    // plain code: each Start and Stop writes "Start_ON", and the Qt store makes
    // the process grow a little with every write, which adds up on a service
    // that is started and stopped by the thousand.
    if (options.headless) {
        platform::IniSettings settings(options.settingsFile.empty()
                ? platform::IniSettings::userFile()
                : std::filesystem::path(options.settingsFile));
        return service::runHeadless(options, settings);
    }
#endif
    platform::QtSettings settings = options.settingsFile.empty()
        ? platform::QtSettings()
        : platform::QtSettings(QString::fromLocal8Bit(options.settingsFile.c_str()));
    if (!options.headless)
        return shell::runWindow(argc, argv, settings);
    return service::runHeadless(options, settings);
}
