// Arkivo's command line run in-process into files: exit statuses, the
// output options, and mistakes.
#include "tools/archive_export/command_line.h"
#include "export/export_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace arkivo::testing;

// Runs the command line on files in the fixture's folder and keeps what it printed. Each run
// replaces m_out and m_err, so the checks after a run see that run's text alone.
class CommandLine : public ArchiveExport {
protected:
    int run(std::vector<std::string> args)
    {
        // Temporary files stand in for the two streams and vanish when closed, so their text has
        // to be taken before fclose. The bar is off, which leaves only messages in m_err.
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int code = arkivo::runCommandLine(args, out, err, false);
        m_out = contents(out);
        m_err = contents(err);
        std::fclose(out);
        std::fclose(err);
        return code;
    }
    static std::string contents(std::FILE* f)
    {
        // Goes back to the start, and is also what C requires between writing to a stream and
        // reading from it.
        std::rewind(f);
        std::string s;
        char buf[4096];
        // Appends by count, so a zero byte in the output would not cut the text short.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            s.append(buf, n);
        return s;
    }
    std::string m_out;
    std::string m_err;
};

TEST_F(CommandLine, ExitsZeroOnlyWhenEveryFileWasExported)
{
    const std::string good = write("1712.arh", dayFileBytes(2, unwritten(2, 1441)));
    const std::string good2 = write("1812.arh", dayFileBytes(1, unwritten(1, 2881)));
    const std::string bad = write("1912.arh", "");

    EXPECT_EQ(run({good, good2}), 0);
    EXPECT_EQ(std::count(m_out.begin(), m_out.end(), '\n'), 2) << m_out;
    EXPECT_NE(m_out.find(good), std::string::npos);
    EXPECT_TRUE(fs::exists(m_dir / "1812.csv"));

    // The empty file stands in the middle: the file after it must still be exported, giving two
    // lines on out, one on err and status 1. The "--" between the names must not be taken for a
    // file.
    EXPECT_EQ(run({good, bad, "--", good2}), 1);
    EXPECT_EQ(std::count(m_out.begin(), m_out.end(), '\n'), 2) << m_out;
    EXPECT_EQ(std::count(m_err.begin(), m_err.end(), '\n'), 1) << m_err;
    EXPECT_NE(m_err.find(bad), std::string::npos) << m_err;
}

TEST_F(CommandLine, OptionsAndMistakes)
{
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(m_out.find("arkivo"), std::string::npos);
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(m_out.rfind("arkivo ", 0), 0u) << m_out;
    EXPECT_EQ(run({"--frobnicate"}), 2);
    EXPECT_NE(m_err.find("--frobnicate"), std::string::npos);
    // "--" only ends the options, so no file is named and that is a mistake.
    EXPECT_EQ(run({"--"}), 2);
    // A --dir alone opens the window in that directory.
    const struct {
        std::vector<std::string> args;
        bool commandLine;
    } cases[] = {
        {{}, false},
        {{"1712.arh"}, true},
        {{"--dir", "d"}, false},
        {{"--dir=d"}, false},
        {{"--dir", "d", "1712.arh"}, true},
        {{"--dir=d", "--version"}, true},
        {{"--", "--dir=d"}, true},
        {{"--station-folder"}, false},
        {{"--station-folder", "1712.arh"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(arkivo::wantsCommandLine(c.args), c.commandLine) << ::testing::PrintToString(c.args);
}

TEST_F(CommandLine, TableAndWorkbookOptions)
{
    const std::string a = write("1712.arh", dayFileBytes(2, unwritten(2, 1441)));
    const std::string b = write("1812.arh", dayFileBytes(1, unwritten(1, 2881)));

    EXPECT_EQ(run({"--table", a, b}), 0) << m_err;
    EXPECT_TRUE(fs::exists(m_dir / "1712.table.csv"));
    EXPECT_TRUE(fs::exists(m_dir / "1812.table.csv"));
    // The table goes under its own name; the plain export's file must not appear beside it.
    EXPECT_FALSE(fs::exists(m_dir / "1712.csv"));

    const std::string named = (m_dir / "день.xlsx").string();
    EXPECT_EQ(run({"--xlsx", "-o", named, a}), 0) << m_err;
    EXPECT_NE(m_out.find(named), std::string::npos) << m_out;
    EXPECT_TRUE(fs::exists(named));

    EXPECT_EQ(run({"--table", "--decimal-point", "-o", (m_dir / "t.csv").string(), b}), 0) << m_err;
    EXPECT_EQ(linesOf(readAll(m_dir / "t.csv"))[1].substr(19), ";");
    EXPECT_EQ(run({"--iso-time", "--table", "-o", (m_dir / "iso.csv").string(), b}), 0) << m_err;
    // regex_match has to cover the whole row: an ISO date, midnight for the first slot, and an
    // empty cell.
    EXPECT_TRUE(std::regex_match(linesOf(readAll(m_dir / "iso.csv"))[1], std::regex(R"(\d{4}-\d\d-\d\d 00:00:00;)")));

    struct Mistake {
        std::vector<std::string> args;
        const char* names;
    } const mistakes[] = {
        {{"-o", named, a, b}, "-o"},
        {{"-o"}, "-o"},
        {{"--table", "--xlsx", a}, "--xlsx"},
        {{"--decimal-point", a}, "--decimal-point"},
        {{"--iso-time", a}, "--iso-time"},
        {{"--iso-time", "--xlsx", a}, "--iso-time"},
    };
    // The archives named here exist and can be exported, so status 2 comes from the arguments and
    // not from a failed export, which would give 1. The message must also name the option at
    // fault.
    for (const Mistake& m : mistakes) {
        EXPECT_EQ(run(m.args), 2) << m.names;
        EXPECT_NE(m_err.find(m.names), std::string::npos) << m_err;
    }
}

} // namespace
