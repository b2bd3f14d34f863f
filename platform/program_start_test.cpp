// The start-up every program shares: the user's station folder, the demo's
// files for a first start, the settings file without HOME, and the check for
// a display before a window is made.
#include "platform/ini_settings.h"
#include "platform/option_parser.h"
#include "platform/program_start.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

using Variables = std::map<std::string, std::string>;

// The returned lookup keeps a reference to v and hands out pointers into its strings, so the map
// must outlive it. A missing name gives nullptr, as getenv does, while a name set to "" gives an
// empty string; the tables below rely on the difference.
platform::Environment environment(const Variables& v)
{
    return [&v](const char* name) -> const char* {
        const auto it = v.find(name);
        return it == v.end() ? nullptr : it->second.c_str();
    };
}

// Rewinds first, so the caller gets the whole text wherever the last write stopped. The position
// ends up at the end of the file, and a later write to the same stream appends.
std::string contents(std::FILE* f)
{
    std::rewind(f);
    std::string s;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    return s;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value)
        : m_name(name)
    {
        // The old value is copied before setenv runs, because a change to the environment may
        // invalidate the pointer from getenv. m_old stays empty for a variable that was not set,
        // so the destructor removes it again instead of leaving it set to "".
        if (const char* old = std::getenv(name))
            m_old = old;
        // A null value means that the variable is absent for the life of this object.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

TEST(StationFolder, UnderTheUsersDataFolderAndNeverRelative)
{
    const struct {
        Variables env;
        // Both paths are empty when no absolute folder can be worked out. HOME set to "" counts as
        // no HOME: the result is "", not the relative ".local/share/station".
        const char* folder;
        const char* settings;
    } cases[] = {
        {{{"HOME", "/home/op"}}, "/home/op/.local/share/station", "/home/op/.config/VELTON/ЛАРГ-Орвелло.conf"},
        {{{"HOME", "/home/op"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf"}},
         "/data/station", "/conf/VELTON/ЛАРГ-Орвелло.conf"},
        // Relative XDG folders are not taken.
        {{{"HOME", "/home/op"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "conf"}},
         "/home/op/.local/share/station", "/home/op/.config/VELTON/ЛАРГ-Орвелло.conf"},
        {{{"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf"}}, "/data/station", "/conf/VELTON/ЛАРГ-Орвелло.conf"},
        {{{"HOME", ""}}, "", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::stationFolderPath(environment(c.env)), fs::path(c.folder)) << c.folder;
        EXPECT_EQ(platform::IniSettings::userFile(environment(c.env)), fs::path(c.settings)) << c.settings;
    }
}

TEST(StationFolder, OptionMakesAndEntersItOrSaysWhyNot)
{
    const testing_support::ScratchDir scratch;
    // The working directory belongs to the whole process, so the test has to put it back for the
    // tests that follow.
    const fs::path before = fs::current_path();
    // Only the scratch folder goes through canonical, which needs an existing path; "данные" is
    // not there yet and has to be made by enterDirectory. Resolving links matters because
    // current_path reports the resolved path in the comparison below.
    const fs::path data = fs::canonical(scratch.path()) / "данные";
    std::FILE* err = std::tmpfile();
    platform::OptionParser p({"sample", platform::Language::Russian, {}, {}, {}});
    {
        const ScopedVariable xdg("XDG_DATA_HOME", data.c_str());
        ASSERT_EQ(p.parse({"--station-folder"}, err, err), std::nullopt);
        EXPECT_TRUE(p.inStationFolder());
        EXPECT_EQ(p.enterDirectory(err), std::nullopt) << contents(err);
        EXPECT_EQ(fs::current_path(), data / "station");
        // Back to the start before the refusals are tried; the check at the end of the test then
        // shows that neither of them moved the process.
        fs::current_path(before);

        ASSERT_EQ(p.parse({"--station-folder", "--dir", before.string()}, err, err), std::nullopt);
        // Two options that contradict each other give 2; a folder that cannot be worked out gives
        // 1 further down.
        EXPECT_EQ(p.enterDirectory(err), 2);
        EXPECT_NE(contents(err).find("--dir и --station-folder вместе не бывают"), std::string::npos);
    }
    {
        const ScopedVariable xdg("XDG_DATA_HOME", nullptr);
        const ScopedVariable home("HOME", nullptr);
        // A stream of its own, because the message is compared as a whole and err already holds
        // the text about the two options.
        std::FILE* said = std::tmpfile();
        ASSERT_EQ(p.parse({"--station-folder"}, said, said), std::nullopt);
        EXPECT_EQ(p.enterDirectory(said), 1);
        EXPECT_EQ(contents(said), "sample: Папка станции не найдена: не заданы ни HOME, ни XDG_DATA_HOME.\n");
        std::fclose(said);
    }
    EXPECT_EQ(fs::current_path(), before);
    std::fclose(err);
}

TEST(StationFolder, FirstStartTakesTheDemoFilesAndKeepsWhatIsThere)
{
    const testing_support::ScratchDir folder;
    EXPECT_TRUE(platform::stationFolderNeedsFilling(folder.path()));
    const std::string hint = platform::stationFolderFillingHint(folder.path(), DEMO_DIR);
    // DEMO_DIR is joined to its neighbours as adjacent literals, so the build must define it as a
    // quoted string. The -n in the suggested command keeps files that already exist, as
    // copyDemoFiles does below.
    EXPECT_NE(hint.find("cp -n " DEMO_DIR "/* \"" + folder.path().string() + "\""), std::string::npos) << hint;
    // With no demo folder to copy from, the hint must not suggest a cp command.
    EXPECT_EQ(platform::stationFolderFillingHint(folder.path(), folder.path() / "нет").find("cp "), std::string::npos);

    // Written before the copy, so that the later read shows whether the user's own file survived
    // it.
    folder.write("display.dat", "свои экраны");
    EXPECT_EQ(platform::copyDemoFiles(DEMO_DIR, folder.path()), "");
    EXPECT_FALSE(platform::stationFolderNeedsFilling(folder.path()));
    EXPECT_EQ(folder.read("display.dat"), "свои экраны");
    std::ifstream demo(fs::path(DEMO_DIR) / "chanel.bas", std::ios::binary);
    // Compared byte for byte with the installed file, which is opened in binary mode.
    EXPECT_EQ(folder.read("chanel.bas"), std::string(std::istreambuf_iterator<char>(demo), {}));

    // The returned text is empty on success and otherwise describes the failure, here naming the
    // folder that does not exist.
    const std::string missing = platform::copyDemoFiles(folder.path() / "нет", folder.path());
    EXPECT_NE(missing.find("нет"), std::string::npos) << missing;
}

TEST(ProgramStart, AWindowProgramWithoutADisplaySaysSoInOneLine)
{
    // An empty variable counts as not set. A named Qt platform is held to its own variable: xcb
    // with only WAYLAND_DISPLAY is refused, and so is wayland-egl with only DISPLAY. Parameters
    // after a colon do not matter, and in a list split by semicolons one entry that needs no
    // display is enough, as in "wayland;offscreen".
    const struct {
        Variables env;
        const char* reason; // empty: a window can open
    } cases[] = {
        {{}, "DISPLAY не задан"},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "DISPLAY не задан"},
        {{{"DISPLAY", ":0"}}, ""},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, ""},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, ""},
        {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, ""},
        {{{"QT_QPA_PLATFORM", "wayland;offscreen"}}, ""},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, ""},
        {{{"QT_QPA_PLATFORM", "xcb"}}, "QT_QPA_PLATFORM=xcb, а DISPLAY и WAYLAND_DISPLAY не заданы"},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "QT_QPA_PLATFORM=xcb, а DISPLAY не задан"},
        {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"DISPLAY", ":0"}}, "QT_QPA_PLATFORM=wayland-egl, а WAYLAND_DISPLAY не задан"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::missingDisplay(environment(c.env)), c.reason) << c.reason;

    const Variables none;
    const Variables x11{{"DISPLAY", ":0"}};
    std::FILE* err = std::tmpfile();
    // The second argument is the command that works without a window; when it is empty, the
    // message leaves out that part.
    EXPECT_EQ(platform::refuseWithoutDisplay("orvello", "orvello --headless", err, environment(none)), 1);
    EXPECT_EQ(platform::refuseWithoutDisplay("kanavel", "", err, environment(none)), 1);
    EXPECT_EQ(platform::refuseWithoutDisplay("vistrel", "", err, environment(x11)), std::nullopt);
    // The exact match also shows that the call with DISPLAY set wrote nothing.
    EXPECT_EQ(contents(err), "orvello: нет дисплея (DISPLAY не задан); без окна: orvello --headless\n"
                             "kanavel: нет дисплея (DISPLAY не задан)\n");
    std::fclose(err);
}

} // namespace
