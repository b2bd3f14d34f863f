/*
 * Gives programs their start-up steps: process settings, the working directory, the station folder
 * with its demo files, and the check for a display. The functions keep no state of their own, but
 * several change the whole process, such as its signal handling or its directory. Steps that can
 * fail return the error as text, empty on success, and leave printing to the caller; only
 * refuseWithoutDisplay() prints.
 */
#include "platform/program_start.h"

#include "platform/posix_io.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <system_error>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#ifndef STATION_VERSION
#define STATION_VERSION "0"
#endif
#ifndef STATION_DEMO_DIR
// Relative to the directory of the executable; installedDemoFolder() joins the two.
#define STATION_DEMO_DIR "../share/station/demo"
#endif

namespace fs = std::filesystem;

namespace platform {

namespace {

// The one file whose absence marks a station folder as not filled yet.
constexpr const char* kChannelBase = "chanel.bas";

// A variable set to an empty string counts as not set.
bool given(const char* value)
{
    return value != nullptr && *value != '\0';
}

} // namespace

void ignoreFileSizeSignal()
{
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

const char* stationVersion()
{
    return STATION_VERSION;
}

std::string enterDirectory(const std::string& dir)
{
    if (::chdir(dir.c_str()) == 0)
        return {};
    // Saved at once, because building the message may allocate memory and change errno.
    const int err = errno;
    return "Не удалось перейти в каталог \"" + dir + "\": " + (err == ENOTDIR ? "это не каталог" : errnoText(err));
}

std::string keepOutOfCoreDumps()
{
#if defined(__linux__)
    // On systems other than Linux nothing is done and the result still reads as success.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return "запрет дампа памяти: " + errnoText(errno);
#endif
    return {};
}

const char* processEnvironment(const char* name)
{
    return std::getenv(name);
}

fs::path stationFolderPath(const Environment& env)
{
    // A relative value is passed over: with XDG_DATA_HOME=data and HOME=/home/u the result is
    // /home/u/.local/share/station.
    if (const char* data = env("XDG_DATA_HOME"); given(data) && *data == '/')
        return fs::path(data) / "station";
    if (const char* home = env("HOME"); given(home))
        return fs::path(home) / ".local" / "share" / "station";
    return {};
}

std::string enterStationFolder(const Environment& env)
{
    const fs::path folder = stationFolderPath(env);
    if (folder.empty())
        return "Папка станции не найдена: не заданы ни HOME, ни XDG_DATA_HOME.";
    std::error_code ec;
    // A folder that already exists is no error, so later starts pass through here as well.
    fs::create_directories(folder, ec);
    if (ec)
        return "Не удалось создать папку станции \"" + folder.string() + "\": " + errnoText(ec.value());
    return enterDirectory(folder.string());
}

bool stationFolderNeedsFilling(const fs::path& folder)
{
    std::error_code ec;
    // The error code keeps exists() from throwing. A check that fails gives false, so such a
    // folder counts as one to be filled.
    return !fs::exists(folder / kChannelBase, ec);
}

fs::path installedDemoFolder()
{
    std::error_code ec;
    // The link leads to the running executable wherever it was started from; if it cannot be read,
    // the result is empty.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    // /usr/bin with the default path gives /usr/bin/../share/station/demo, which is shortened as
    // text to /usr/share/station/demo.
    return (self.parent_path() / STATION_DEMO_DIR).lexically_normal();
}

std::string copyDemoFiles(const fs::path& demo, const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(demo, ec);
    if (ec)
        return "Не удалось прочитать папку \"" + demo.string() + "\": " + errnoText(ec.value());
    for (const fs::directory_entry& e : it) {
        // Subfolders are left out, so the copy is one level deep.
        if (!e.is_regular_file(ec))
            continue;
        const fs::path to = folder / e.path().filename();
        // Files already there are skipped without an error, so a copy that stopped halfway can be
        // run again. The first failure ends the copying, and what was copied before it stays.
        fs::copy_file(e.path(), to, fs::copy_options::skip_existing, ec);
        if (ec)
            return "Не удалось скопировать \"" + e.path().string() + "\" в \"" + folder.string() + "\": "
                   + errnoText(ec.value());
    }
    return {};
}

std::string stationFolderFillingHint(const fs::path& folder, const fs::path& demo)
{
    std::string text = "В папке станции \"" + folder.string() + "\" нет базы каналов " + kChannelBase + ".\n";
    std::error_code ec;
    // An empty demo path, as installedDemoFolder() may return, is not a directory and leads to the
    // second hint.
    if (fs::is_directory(demo, ec))
        return text + "Демонстрационные файлы: cp -n " + demo.string() + "/* \"" + folder.string() + "\"";
    return text + "Положите в неё файлы станции: " + kChannelBase + ", display.dat (их создают Kanavel и Vistrel).";
}

std::string missingDisplay(const Environment& env)
{
    const bool x11 = given(env("DISPLAY"));
    const bool wayland = given(env("WAYLAND_DISPLAY"));
    // Names what is missing: with neither set, "DISPLAY и WAYLAND_DISPLAY не заданы"; with only
    // DISPLAY set, "WAYLAND_DISPLAY не задан". With both set the text goes unused, since the first
    // entry of any list then passes.
    std::string unset = x11 ? "" : "DISPLAY";
    if (!wayland)
        unset += unset.empty() ? "WAYLAND_DISPLAY" : " и WAYLAND_DISPLAY";
    const std::string notSet = unset + (x11 || wayland ? " не задан" : " не заданы");
    const char* platforms = env("QT_QPA_PLATFORM");
    // With no platform named, either display will do.
    if (!given(platforms))
        return x11 || wayland ? std::string() : "DISPLAY не задан";
    // Qt takes the first platform of the list that loads. Only xcb and
    // wayland need a display server; offscreen, vnc, eglfs and the others
    // draw without one (and an unknown name is Qt's to report).
    for (std::string_view list = platforms; !list.empty();) {
        // With no display set, "xcb;vnc:size=800x600" fails at xcb, then passes at vnc, which
        // needs no server. Without a semicolon the entry is the whole rest and the loop ends after
        // it.
        const std::size_t semicolon = list.find(';');
        const std::string_view entry = list.substr(0, semicolon);
        const std::string_view name = entry.substr(0, entry.find(':')); // "vnc:size=800x600"
        const bool needsX11 = name == "xcb";
        const bool needsWayland = name.starts_with("wayland");
        if ((!needsX11 && !needsWayland) || (needsX11 && x11) || (needsWayland && wayland))
            return {};
        list = semicolon == std::string_view::npos ? std::string_view() : list.substr(semicolon + 1);
    }
    // Reached only when each platform listed needs a display server that is not there.
    return std::string("QT_QPA_PLATFORM=") + platforms + ", а " + notSet;
}

std::optional<int> refuseWithoutDisplay(const std::string& program, const std::string& withoutWindow,
                                        std::FILE* err, const Environment& env)
{
    const std::string reason = missingDisplay(env);
    if (reason.empty())
        return std::nullopt;
    // The part about working without a window appears only when the program has such a way.
    std::fprintf(err, "%s: нет дисплея (%s)%s%s\n", program.c_str(), reason.c_str(),
                 withoutWindow.empty() ? "" : "; без окна: ", withoutWindow.c_str());
    return 1;
}

} // namespace platform
