// The command line of every program of the station: declared options with
// or without a value ("--x V" and "--x=V"), "--" ending the options, --help
// and --version printed without a display, --dir DIR or --station-folder, and one form of usage
// error: "PROGRAM: MESSAGE" and a line that points to PROGRAM --help, with
// exit status 2. The help text is made from the declared options.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The language of a program's messages; the station's own is Russian.
enum class Language { Russian, English };

struct ProgramText {
    std::string name;           // the executable's name, which starts every message
    Language language = Language::Russian;
    std::string arguments;      // what follows the options in the usage line ("[ФАЙЛ.arh…]"); empty: none taken
    std::string description;    // the lines under the usage line
    std::string epilogue;       // the text after the option list
};

class OptionParser {
public:
    explicit OptionParser(ProgramText text);

    // Declares an option: "--name" or a single letter "-o"; help may take
    // several lines. An option with a value names it in the help (valueName).
    void flag(std::string name, std::string help);
    void value(std::string name, std::string valueName, std::string help);

    // Reads the arguments that follow the program's name. nullopt: the
    // program goes on; otherwise its exit status: 0 after --help or --version
    // was printed on out, 2 after a usage error was said on err.
    std::optional<int> parse(const std::vector<std::string>& args, std::FILE* out = stdout,
                             std::FILE* err = stderr);
    std::optional<int> parse(int argc, const char* const* argv, std::FILE* out = stdout,
                             std::FILE* err = stderr);

    bool isSet(std::string_view name) const;
    // The last value given, empty when the option was not.
    std::string value(std::string_view name) const;
    // Every value given, in order.
    std::vector<std::string> values(std::string_view name) const;
    const std::vector<std::string>& arguments() const { return m_arguments; }

    // Makes the --dir directory the working one, when it was given; one that
    // cannot be entered is said on err and gives 2. Paths named by the other
    // options are to be made absolute before, when they are taken relative
    // to where the program was started.
    // With --station-folder, the user's station folder instead, made when it
    // is missing; a folder that cannot be made or entered gives 1.
    std::optional<int> enterDirectory(std::FILE* err = stderr) const;
    // True when the program works in the user's station folder.
    bool inStationFolder() const;

    // Says a usage error in the program's form; returns 2.
    int usageError(const std::string& message, std::FILE* err = stderr) const;

    std::string helpText() const;

private:
    struct Option {
        std::vector<std::string> names;   // "-h", "--help"
        std::string valueName;            // empty for an option without a value
        std::string help;
    };
    struct Given {
        std::size_t option;               // index in m_options
        std::string value;
    };

    std::optional<std::size_t> find(std::string_view name) const;
    std::string message(std::string_view russian, std::string_view english) const;

    ProgramText m_text;
    std::vector<Option> m_options;        // the program's own, then --dir, --station-folder, --help, --version
    std::size_t m_own = 0;                // how many of m_options are the program's own
    std::vector<Given> m_given;
    std::vector<std::string> m_arguments;
};

// The usage error line pair of a program ("kanavel: …" and the pointer to
// --help), for a parser that is not this one.
void printUsageError(std::FILE* err, const std::string& program, Language language, const std::string& message);

} // namespace platform
