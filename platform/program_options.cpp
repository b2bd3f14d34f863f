/*
 * Reads a program's command line through Qt's parser, adding help, version and a directory option
 * to the program's own. The order is parser() for more options, then parse(), then
 * enterDirectory(), which relies on what parse() left in m_parser. A returned number is the exit
 * status and nullopt means go on.
 */
#include "platform/program_options.h"

#include "platform/option_parser.h"
#include "platform/program_start.h"

#include <QStringList>

#include <cstdio>

namespace platform {

ProgramOptions::ProgramOptions(const QString& name, const QString& summary)
    : m_name(name)
    , m_help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("эта справка"))
    , m_version(QStringLiteral("version"), QStringLiteral("версия программы"))
    , m_dir(QStringLiteral("dir"),
            QStringLiteral("работать в каталоге DIR, а не в текущем"), QStringLiteral("DIR"))
{
    m_parser.setApplicationDescription(summary);
    m_parser.addOption(m_help);
    m_parser.addOption(m_version);
    m_parser.addOption(m_dir);
}

QString ProgramOptions::helpText(const QString& extraHelp) const
{
    // Without an application object the parser does not know the program's name.
    QString text = m_parser.helpText();
    // Qt leaves this placeholder in the text when it has no application name to put there.
    text.replace(QStringLiteral("<executable_name>"), m_name);
    if (!extraHelp.isEmpty())
        text += QLatin1Char('\n') + extraHelp;
    return text;
}

std::optional<int> ProgramOptions::parse(int argc, const char* const* argv, const QString& extraHelp)
{
    QStringList args;
    // argv[0] goes in too: Qt's parser takes the first entry as the program's name and skips it.
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QByteArray name = m_name.toLocal8Bit();
    // parse() and not process(), which would print and exit by itself instead of returning a
    // status.
    if (!m_parser.parse(args)) {
        printUsageError(stderr, name.toStdString(), Language::Russian, m_parser.errorText().toLocal8Bit().toStdString());
        return 2;
    }
    // Checked before --help, so "--help extra" is refused with 2 and prints no help.
    if (!m_parser.positionalArguments().isEmpty()) {
        printUsageError(stderr, name.toStdString(), Language::Russian,
                        "лишний аргумент \"" + m_parser.positionalArguments().constFirst().toLocal8Bit().toStdString() + "\"");
        return 2;
    }
    if (m_parser.isSet(m_help)) {
        std::fputs(helpText(extraHelp).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (m_parser.isSet(m_version)) {
        std::printf("%s %s\n", name.constData(), stationVersion());
        return 0;
    }
    return std::nullopt;
}

std::optional<int> ProgramOptions::enterDirectory() const
{
    if (!m_parser.isSet(m_dir))
        return std::nullopt;
    // The qualified name is needed: inside the class, plain enterDirectory would find this method.
    const std::string error = platform::enterDirectory(m_parser.value(m_dir).toLocal8Bit().toStdString());
    if (error.empty())
        return std::nullopt;
    std::fprintf(stderr, "%s: %s\n", m_name.toLocal8Bit().constData(), error.c_str());
    return 2;
}

} // namespace platform
