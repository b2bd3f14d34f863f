/*
 * Turns the options of the station's programs into a CommandLine and supplies the Russian help and
 * refusal texts. The parser comes from serviceOptions; once it has read argv, takeOptions copies
 * its findings and passes each value through setOption, where a non-empty return means refusal.
 * readCommandLine ties the steps together and hands back an exit status as soon as one of them
 * gives one.
 */
#include "service/command_line.h"

#include "platform/ini_settings.h"

#include <charconv>
#include <cmath>
#include <filesystem>

namespace service {

std::optional<double> decimalNumber(std::string_view s)
{
    // Works on a copy so that commas can be replaced: "7,5" is read as 7.5, and "1,000" is one,
    // not a thousand.
    std::string t(s);
    for (char& c : t)
        if (c == ',')
            c = '.';
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text has to be used up, so "5s" is refused, and so is an empty text. from_chars
    // itself accepts "nan" and "inf"; only isfinite turns them away.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string setOption(CommandLine& c, std::string_view name, std::string_view value)
{
    if (name == "--for") {
        const auto seconds = decimalNumber(value);
        // The empty result is tested first, as *seconds may be read only when there is a number.
        // Zero is taken: the run then ends at its first look at the clock.
        if (!seconds || *seconds < 0)
            return "параметру --for нужно число секунд, а не \"" + std::string(value) + "\"";
        c.forSeconds = *seconds;
    } else if (name == "--settings") {
        if (value.empty())
            return "параметру --settings нужно имя файла";
        c.settingsFile = std::filesystem::absolute(std::filesystem::path(value)).string();
    } else {
        return "неизвестный параметр \"" + std::string(name) + "\"";
    }
    return {};
}

platform::OptionParser serviceOptions()
{
    platform::OptionParser p({"orvellod", platform::Language::Russian, {},
        "Станция регистрации без окна в рабочем каталоге (chanel.bas, display.dat,\n"
        "файлы дней, alarm.LOG): опрос начинается сразу, команды читаются со\n"
        "стандартного ввода; на терминале показана живая таблица каналов. Значение\n"
        "параметра — следующий аргумент или текст после \"=\".",
        commandsText()});
    p.flag("--headless", "без окна, как orvellod работает всегда");
    p.value("--for", "СЕКУНДЫ", "остановить опрос и выйти через СЕКУНДЫ секунд");
    p.value("--settings", "ФАЙЛ", "хранить настройки в этом INI-файле, а не в настройках пользователя");
    return p;
}

std::optional<int> takeOptions(const platform::OptionParser& p, CommandLine& c, std::FILE* err)
{
    c.headless = p.isSet("--headless");
    // Options that were not given keep their defaults in c. The first refused value ends the loop,
    // so a bad --for leaves --settings untaken.
    for (const char* name : {"--for", "--settings"}) {
        if (!p.isSet(name))
            continue;
        if (const std::string error = setOption(c, name, p.value(name)); !error.empty())
            return p.usageError(error, err);
    }
    return std::nullopt;
}

std::optional<int> readCommandLine(platform::OptionParser& p, int argc, const char* const* argv, CommandLine& c)
{
    // Each step runs only if the one before gave no status, so a refused value leaves the working
    // directory as it was.
    if (const auto status = p.parse(argc, argv))
        return status;
    if (const auto status = takeOptions(p, c))
        return status;
    return p.enterDirectory();
}

std::filesystem::path iniSettingsFile(const CommandLine& c)
{
    return c.settingsFile.empty() ? platform::IniSettings::userFile() : std::filesystem::path(c.settingsFile);
}

std::string noSettingsFileText(const std::string& program)
{
    return program + ": настройки не будут сохранены: не заданы ни HOME, ни XDG_CONFIG_HOME "
                     "(файл настроек можно назвать: --settings ФАЙЛ)";
}

std::string commandsText()
{
    return "Команды стандартного ввода, по одной в строке:\n"
           "  start            включить опрос (когда он выключен)\n"
           "  stop             выключить опрос (когда он включён)\n"
           "  set N ЗНАЧЕНИЕ   передать ЗНАЧЕНИЕ каналу уставки N (номер или код)\n"
           "  ack              квитировать все аварии (как ACK на панели)\n"
           "  status           строка на канал: номер, код, значение, единица,\n"
           "                   ожидающая запись, авария; затем счётчики станции\n"
           "  quit             остановить опрос и выйти (как по SIGINT, SIGTERM, SIGHUP);\n"
           "                   конец стандартного ввода — не выход\n";
}

} // namespace service
