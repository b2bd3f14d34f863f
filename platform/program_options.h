// Orvello's options through Qt's parser, until it reads them with
// OptionParser as the other programs do; its usage errors take their form.
#pragma once

#include <QCommandLineParser>
#include <QString>

#include <optional>

namespace platform {

class ProgramOptions {
public:
    // name: the executable's name; summary: the first line of --help.
    ProgramOptions(const QString& name, const QString& summary);

    // For a program's own options, added before parse().
    QCommandLineParser& parser() { return m_parser; }

    // Parses the arguments (none but options are taken). --help and --version
    // print and give 0, a refused argument prints why and gives 2; otherwise
    // nullopt comes back. extraHelp follows the option list in --help.
    std::optional<int> parse(int argc, const char* const* argv, const QString& extraHelp = {});
    // Makes the --dir directory the working one, when it was given; a
    // directory that cannot be entered is said and gives 2. Paths named by
    // other options are to be taken before, relative to where the program
    // was started.
    std::optional<int> enterDirectory() const;
    // Both of the above.
    std::optional<int> parseAndEnter(int argc, const char* const* argv)
    {
        if (const auto status = parse(argc, argv))
            return status;
        return enterDirectory();
    }

    QString helpText(const QString& extraHelp = {}) const;

private:
    QString m_name;
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_dir;
};

} // namespace platform
