/*
 * Turns an argument list into recorded options and plain arguments, and makes the help text from
 * the same option table. The constructor puts the shared options into the table, and flag and
 * value insert a program's own ahead of them. parse then records what was given as indices into
 * the table, which the queries and enterDirectory look up again. Declarations therefore have to
 * come before parse: a later insertion would shift the indices already recorded.
 */
#include "platform/option_parser.h"

#include "platform/program_start.h"

#include <algorithm>

namespace platform {

namespace {

constexpr std::string_view kDir = "--dir";
constexpr std::string_view kStationFolder = "--station-folder";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kVersion = "--version";

bool russian(Language l)
{
    return l == Language::Russian;
}

} // namespace

void printUsageError(std::FILE* err, const std::string& program, Language language, const std::string& message)
{
    std::fprintf(err, "%s: %s\n%s %s --help\n", program.c_str(), message.c_str(),
                 russian(language) ? "Справка:" : "Help:", program.c_str());
}

OptionParser::OptionParser(ProgramText text)
    : m_text(std::move(text))
{
    // The language is read from m_text because the parameter has been moved from by now.
    const bool ru = russian(m_text.language);
    m_options.push_back({{std::string(kDir)}, ru ? "КАТАЛОГ" : "DIR",
                         ru ? "работать в каталоге КАТАЛОГ, а не в текущем"
                            : "work in DIR instead of the current directory"});
    m_options.push_back({{std::string(kStationFolder)}, {},
                         ru ? "работать в папке станции пользователя ($XDG_DATA_HOME/station,\n"
                              "по умолчанию ~/.local/share/station), созданной при первом запуске;\n"
                              "так программу запускает меню"
                            : "work in the user's station folder ($XDG_DATA_HOME/station,\n"
                              "by default ~/.local/share/station), made on first start;\n"
                              "the menu starts the program so"});
    // Both spellings share one table entry, so isSet("--help") is true after "-h" too.
    m_options.push_back({{"-h", std::string(kHelp)}, {}, ru ? "эта справка" : "this text"});
    m_options.push_back({{std::string(kVersion)}, {}, ru ? "версия программы" : "the program's version"});
}

// Inserting at m_own keeps the program's options in declaration order: the first goes to index 0,
// the second to 1, and "--dir" moves on to 2.
void OptionParser::flag(std::string name, std::string help)
{
    m_options.insert(m_options.begin() + static_cast<std::ptrdiff_t>(m_own++),
                     Option{{std::move(name)}, {}, std::move(help)});
}

// valueName must not be empty, since parse tells an option with a value from a flag by it.
void OptionParser::value(std::string name, std::string valueName, std::string help)
{
    m_options.insert(m_options.begin() + static_cast<std::ptrdiff_t>(m_own++),
                     Option{{std::move(name)}, std::move(valueName), std::move(help)});
}

// Names match whole, without abbreviations; when a name was declared twice, the first entry in the
// table wins.
std::optional<std::size_t> OptionParser::find(std::string_view name) const
{
    for (std::size_t i = 0; i < m_options.size(); ++i)
        if (std::find(m_options[i].names.begin(), m_options[i].names.end(), name) != m_options[i].names.end())
            return i;
    return std::nullopt;
}

// The views may point into temporaries built by the caller, so the chosen text is copied before it
// is returned.
std::string OptionParser::message(std::string_view russianText, std::string_view englishText) const
{
    return std::string(russian(m_text.language) ? russianText : englishText);
}

std::optional<int> OptionParser::parse(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    // With argc 0 there is no program name to skip; min then gives an empty range instead of one
    // that starts past its end.
    return parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), out, err);
}

// Each call starts from an empty record. The first usage error ends the reading, and what was
// recorded before it stays.
std::optional<int> OptionParser::parse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    m_given.clear();
    m_arguments.clear();
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "-" alone is a name (standard input, by custom), not an option.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            if (m_text.arguments.empty())
                return usageError(message("лишний аргумент \"", "unexpected argument \"") + a + "\"", err);
            m_arguments.push_back(a);
            continue;
        }
        // Only the first "--" is dropped; a later one is caught by the branch above and counts as
        // an argument.
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // Splits at the first "=", so "--x=a=b" gives the name "--x" and the value "a=b". Without
        // a "--" prefix nothing is split, and "-o=V" is looked up whole.
        const std::size_t eq = a.starts_with("--") ? a.find('=') : std::string::npos;
        const std::string name = a.substr(0, eq);
        const std::optional<std::size_t> index = find(name);
        if (!index)
            return usageError(message("неизвестный параметр \"", "unknown option \"") + a + "\"", err);
        const Option& option = m_options[*index];
        if (option.valueName.empty()) {
            // Tests for the "=" itself, so "--help=" is refused although its value is empty.
            if (eq != std::string::npos)
                return usageError(message("параметру " + name + " значение не нужно", name + " takes no value"), err);
            m_given.push_back({*index, {}});
            continue;
        }
        // The next argument is taken whatever it starts with: "--dir --help" names a directory
        // "--help". An option at the end of the list, "--dir=" and an empty argument all leave v
        // empty and are refused.
        std::string v;
        if (eq != std::string::npos)
            v = a.substr(eq + 1);
        else if (i + 1 < args.size())
            v = args[++i];
        if (v.empty())
            return usageError(message("параметру " + name + " нужно значение " + option.valueName,
                                      name + " needs a value " + option.valueName), err);
        m_given.push_back({*index, std::move(v)});
    }
    // Looked at only after the whole list was read, so an unknown option beside --help still gives
    // 2. Help comes before version when both are given.
    if (isSet(kHelp)) {
        std::fputs(helpText().c_str(), out);
        return 0;
    }
    if (isSet(kVersion)) {
        std::fprintf(out, "%s %s\n", m_text.name.c_str(), stationVersion());
        return 0;
    }
    return std::nullopt;
}

bool OptionParser::isSet(std::string_view name) const
{
    const std::optional<std::size_t> index = find(name);
    return index && std::any_of(m_given.begin(), m_given.end(), [&](const Given& g) { return g.option == *index; });
}

// The last one wins: "--dir a --dir b" gives "b".
std::string OptionParser::value(std::string_view name) const
{
    const std::vector<std::string> all = values(name);
    return all.empty() ? std::string() : all.back();
}

std::vector<std::string> OptionParser::values(std::string_view name) const
{
    std::vector<std::string> out;
    const std::optional<std::size_t> index = find(name);
    for (const Given& g : m_given)
        if (index && g.option == *index)
            out.push_back(g.value);
    return out;
}

// Works from the record, so parse must have run. The clash of the two options is found here, not
// in parse.
std::optional<int> OptionParser::enterDirectory(std::FILE* err) const
{
    if (isSet(kStationFolder)) {
        if (isSet(kDir))
            return usageError(message("--dir и --station-folder вместе не бывают",
                                      "--dir and --station-folder do not go together"), err);
        const std::string error = enterStationFolder();
        if (error.empty())
            return std::nullopt;
        std::fprintf(err, "%s: %s\n", m_text.name.c_str(), error.c_str());
        return 1;
    }
    if (!isSet(kDir))
        return std::nullopt;
    // The qualifier is needed: inside the class the plain name finds this member instead of the
    // free function.
    const std::string error = platform::enterDirectory(value(kDir));
    if (error.empty())
        return std::nullopt;
    std::fprintf(err, "%s: %s\n", m_text.name.c_str(), error.c_str());
    return 2;
}

bool OptionParser::inStationFolder() const
{
    return isSet(kStationFolder);
}

int OptionParser::usageError(const std::string& message, std::FILE* err) const
{
    printUsageError(err, m_text.name, m_text.language, message);
    return 2;
}

std::string OptionParser::helpText() const
{
    const bool ru = russian(m_text.language);
    std::string text = (ru ? "Использование: " : "Usage: ") + m_text.name + (ru ? " [ПАРАМЕТРЫ]" : " [OPTIONS]");
    if (!m_text.arguments.empty())
        text += " " + m_text.arguments;
    text += "\n";
    if (!m_text.description.empty())
        text += m_text.description + (m_text.description.ends_with('\n') ? "" : "\n");

    // The rows are collected first because the column width depends on the longest left side.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Option& o : m_options) {
        std::string left;
        for (const std::string& n : o.names)
            left += (left.empty() ? "" : ", ") + n;
        if (!o.valueName.empty())
            left += " " + o.valueName;
        rows.emplace_back(std::move(left), o.help);
    }
    if (!m_text.arguments.empty())
        rows.emplace_back("--", ru ? "дальше только аргументы, даже с \"-\" в начале"
                                   : "only arguments follow, even those that start with \"-\"");
    // Value names in Cyrillic take two bytes a letter: the column is counted in letters.
    auto letters = [](const std::string& s) {
        // Counts the bytes that do not continue a UTF-8 character: "КАТАЛОГ" has 14 bytes but
        // counts as 7.
        return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    std::size_t width = 0;
    for (const auto& [left, help] : rows)
        width = std::max(width, letters(left));
    // Two spaces before the name and two after the column. With "--station-folder" as the longest
    // at 16, help texts start after 20 characters.
    const std::string indent(2 + width + 2, ' ');

    text += ru ? "\nПараметры:\n" : "\nOptions:\n";
    for (const auto& [left, help] : rows) {
        // width is the largest count, so the subtraction cannot wrap below zero and at least two
        // spaces remain.
        text += "  " + left + std::string(width + 2 - letters(left), ' ');
        std::size_t start = 0;
        // Each further line of a help text starts under the first; what follows the last line
        // break is added after the loop.
        for (std::size_t nl; (nl = help.find('\n', start)) != std::string::npos; start = nl + 1)
            text += help.substr(start, nl - start) + "\n" + indent;
        text += help.substr(start) + "\n";
    }
    if (!m_text.epilogue.empty())
        text += "\n" + m_text.epilogue + (m_text.epilogue.ends_with('\n') ? "" : "\n");
    return text;
}

} // namespace platform
