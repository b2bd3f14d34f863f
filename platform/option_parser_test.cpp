/*
 * Checks platform::OptionParser from outside: which arguments it takes, what it prints for errors,
 * help and version, and when it changes the working directory. The tests build a parser with
 * sample(), run it through parse(), which catches both output streams in temporary files, and
 * compare the status and the text. A status of nullopt means the program goes on, 0 that help or
 * the version was printed, 2 that the arguments were refused. The expected messages are written
 * out here, so new wording in the parser needs the same change in these tests.
 */
#include "platform/option_parser.h"

#include "platform/program_start.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The parser leaves the stream positioned after what it wrote, so without the rewind nothing would
// be read back. An empty file gives an empty string.
std::string contents(std::FILE* f)
{
    std::rewind(f);
    std::string s;
    char buf[4096];
    // Appends by the count read, since the last block is usually shorter than the buffer; a count
    // of 0 ends the loop.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    return s;
}

// What one run left behind; the texts are copies, so they outlive the temporary files.
struct Parsed {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// A program with a flag, a value option, a short value option and, when
// files is set, positional arguments.
platform::OptionParser sample(platform::Language language, bool files)
{
    // The empty arguments text is what marks a program without positional arguments: with it the
    // tests below expect "extra" to be refused.
    platform::OptionParser p({"sample", language, files ? "[ФАЙЛ…]" : "", "Пример.", "Конец справки."});
    p.flag("--list", "напечатать и выйти");
    // The line break is there for the help test, which expects the second line to start in the
    // help column.
    p.value("--seed", "N", "начальное число\nгенератора");
    p.value("-o", "ФАЙЛ", "выходной файл");
    return p;
}

// Takes the parser by reference, because the tests ask it for option values after the run.
Parsed parse(platform::OptionParser& p, const std::vector<std::string>& args)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // A braced list is evaluated from left to right, so the parser has finished writing before
    // either file is read.
    Parsed r{p.parse(args, out, err), contents(out), contents(err)};
    std::fclose(out);
    std::fclose(err);
    return r;
}

} // namespace

// Each row holds the arguments and what the parser must report afterwards; an option that was not
// given reads as an empty string.
TEST(OptionParser, TakesOptionsInBothFormsAndArgumentsAfterTheirEnd)
{
    // Only the first "=" divides name from value, so "--seed=a=b" gives "a=b". Of a repeated
    // option value() gives the last, here "2". Options may also stand between positional
    // arguments, as in the row with a.arh and b.arh.
    const struct {
        std::vector<std::string> args;
        std::string seed, output, dir;
        bool list;
        std::vector<std::string> files;
    } cases[] = {
        {{}, "", "", "", false, {}},
        {{"--seed", "7", "--list"}, "7", "", "", true, {}},
        {{"--seed=7"}, "7", "", "", false, {}},
        {{"--seed=1", "--seed", "2"}, "2", "", "", false, {}},
        {{"--seed=a=b"}, "a=b", "", "", false, {}},
        {{"-o", "x.csv", "a.arh"}, "", "x.csv", "", false, {"a.arh"}},
        {{"a.arh", "--dir=/d", "b.arh"}, "", "", "/d", false, {"a.arh", "b.arh"}},
        {{"--dir", "/d"}, "", "", "/d", false, {}},
        // A value is the next argument whatever it looks like.
        {{"--seed", "--list"}, "--list", "", "", false, {}},
        {{"--", "--list", "-o"}, "", "", "", false, {"--list", "-o"}},
        {{"-", "--list"}, "", "", "", true, {"-"}},
    };
    for (const auto& c : cases) {
        // A new parser for each row, so that no option set by one row can show up in the next.
        platform::OptionParser p = sample(platform::Language::Russian, true);
        const Parsed r = parse(p, c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, std::nullopt) << what << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(p.value("--seed"), c.seed) << what;
        EXPECT_EQ(p.value("-o"), c.output) << what;
        EXPECT_EQ(p.value("--dir"), c.dir) << what;
        EXPECT_EQ(p.isSet("--list"), c.list) << what;
        EXPECT_EQ(p.arguments(), c.files) << what;
    }
    // values() keeps what value() hides: both occurrences, in the order given.
    platform::OptionParser p = sample(platform::Language::Russian, false);
    parse(p, {"--seed=1", "--seed", "2"});
    EXPECT_EQ(p.values("--seed"), (std::vector<std::string>{"1", "2"}));
}

TEST(OptionParser, UsageErrorsAreOneLineAndAPointerToHelpInTheProgramsLanguage)
{
    using platform::Language;
    // The quoted argument is repeated whole, "=1" included. An empty value after "=" counts as a
    // missing one, and КАТАЛОГ comes from the parser itself, since sample() declares no --dir.
    const struct {
        Language language;
        bool files;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {Language::Russian, true, {"--bogus"}, "неизвестный параметр \"--bogus\""},
        {Language::Russian, true, {"--bogus=1"}, "неизвестный параметр \"--bogus=1\""},
        {Language::Russian, true, {"-x"}, "неизвестный параметр \"-x\""},
        {Language::Russian, true, {"--seed"}, "параметру --seed нужно значение N"},
        {Language::Russian, true, {"--dir="}, "параметру --dir нужно значение КАТАЛОГ"},
        {Language::Russian, true, {"--list=1"}, "параметру --list значение не нужно"},
        {Language::Russian, true, {"--help=yes"}, "параметру --help значение не нужно"},
        {Language::Russian, false, {"extra"}, "лишний аргумент \"extra\""},
        {Language::Russian, false, {"--", "extra"}, "лишний аргумент \"extra\""},
        // An error goes before --help, wherever it stands.
        {Language::Russian, false, {"--help", "--bogus"}, "неизвестный параметр \"--bogus\""},
        {Language::English, false, {"--bogus"}, "unknown option \"--bogus\""},
        {Language::English, false, {"--seed"}, "--seed needs a value N"},
        {Language::English, false, {"--version=2"}, "--version takes no value"},
        {Language::English, false, {"extra"}, "unexpected argument \"extra\""},
    };
    for (const auto& c : cases) {
        platform::OptionParser p = sample(c.language, c.files);
        const Parsed r = parse(p, c.args);
        const std::string hint = c.language == Language::Russian ? "Справка: sample --help\n" : "Help: sample --help\n";
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, "sample: " + c.message + "\n" + hint);
        // Holds for the row with --help before --bogus too: the help must not be printed before
        // the rest of the arguments has been checked.
        EXPECT_EQ(r.out, "");
    }
}

TEST(OptionParser, HelpAndVersionPrintOnStandardOutput)
{
    for (const auto language : {platform::Language::Russian, platform::Language::English}) {
        platform::OptionParser p = sample(language, true);
        // An ordinary option before -h neither stops the help nor adds to the output.
        const Parsed help = parse(p, {"--list", "-h"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out, p.helpText());
        // The same parser runs again, so parse() has to start afresh: the -h of the first run must
        // not decide the second.
        const Parsed version = parse(p, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string("sample ") + platform::stationVersion() + "\n");
    }
    // Every option on a line of its own, its help in one column whatever the
    // letters of the value names, the program's own before the common ones.
    const std::string help = sample(platform::Language::Russian, true).helpText();
    // The help starts after 20 characters: two spaces, the 16 of --station-folder, which is the
    // longest, and two more. "-o ФАЙЛ" is 7 characters but 11 bytes in UTF-8, so padding counted
    // in bytes would put its help four columns too far left.
    EXPECT_EQ(help,
        "Использование: sample [ПАРАМЕТРЫ] [ФАЙЛ…]\n"
        "Пример.\n"
        "\n"
        "Параметры:\n"
        "  --list            напечатать и выйти\n"
        "  --seed N          начальное число\n"
        "                    генератора\n"
        "  -o ФАЙЛ           выходной файл\n"
        "  --dir КАТАЛОГ     работать в каталоге КАТАЛОГ, а не в текущем\n"
        "  --station-folder  работать в папке станции пользователя ($XDG_DATA_HOME/station,\n"
        "                    по умолчанию ~/.local/share/station), созданной при первом запуске;\n"
        "                    так программу запускает меню\n"
        "  -h, --help        эта справка\n"
        "  --version         версия программы\n"
        "  --                дальше только аргументы, даже с \"-\" в начале\n"
        "\n"
        "Конец справки.\n");
}

// The three parts share one parser: a directory that exists, one that does not, and none given.
TEST(OptionParser, DirIsEnteredOnlyWhenAsked)
{
    const testing_support::ScratchDir scratch;
    // current_path() reports a path free of symbolic links, so the target has to be resolved as
    // well or the comparison could fail under a linked temporary directory.
    const fs::path target = fs::canonical(scratch.path());
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    const fs::path before = fs::current_path();

    platform::OptionParser p = sample(platform::Language::Russian, false);
    // A program that takes no arguments still takes a "--" that ends nothing.
    ASSERT_EQ(parse(p, {"--dir=" + target.string(), "--seed=1", "--"}).status, std::nullopt);
    EXPECT_EQ(p.value("--seed"), "1");
    // parse() only notes the directory; entering it is a separate call.
    EXPECT_EQ(fs::current_path(), before);
    // One stream serves the calls below. The exact comparison after the failed call therefore also
    // shows that the successful one wrote nothing.
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(p.enterDirectory(err), std::nullopt);
    EXPECT_EQ(fs::current_path(), target);
    fs::current_path(before);

    const std::string missing = (target / "нет").string();
    ASSERT_EQ(parse(p, {"--dir", missing}).status, std::nullopt);
    EXPECT_EQ(p.enterDirectory(err), 2);
    EXPECT_EQ(contents(err), "sample: Не удалось перейти в каталог \"" + missing + "\": файл не найден\n");
    EXPECT_EQ(fs::current_path(), before);

    // Parsing an empty list must forget the earlier --dir; otherwise the next call would try the
    // missing directory again and give 2.
    ASSERT_EQ(parse(p, {}).status, std::nullopt);
    EXPECT_EQ(p.enterDirectory(err), std::nullopt);
    EXPECT_EQ(fs::current_path(), before);
    std::fclose(err);
    fs::remove(target);
}
