// What every program of the station does first, before it reads its files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// A file-size limit (ulimit -f) makes a write fail with EFBIG, reported like
// a full disk, instead of ending the program with its file half written.
void ignoreFileSizeSignal();

// Makes the process non-dumpable: no core image of it is written, and other
// processes of the same user cannot read its memory, which holds the broker's
// password once the settings are read. Returns an empty text on success,
// otherwise the error.
std::string keepOutOfCoreDumps();

// The station's version, as every program's --version prints it.
const char* stationVersion();

// Makes dir the working directory (a program's --dir). Returns an empty text
// on success, otherwise the error.
std::string enterDirectory(const std::string& dir);

// An environment variable by name, null when it is not set; the process's own
// by default, a table of the test's in tests.
using Environment = std::function<const char*(const char*)>;
const char* processEnvironment(const char* name);

// The user's station folder, where a program started from the menu works:
// $XDG_DATA_HOME/station, or ~/.local/share/station when XDG_DATA_HOME is not
// an absolute path. Empty when HOME is not set either: there is no user's
// folder to take, and a relative one would land in whatever directory the
// program happened to start in.
std::filesystem::path stationFolderPath(const Environment& env = processEnvironment);

// Makes the station folder (with its parents) on first start and enters it.
// Returns an empty text on success, otherwise the error.
std::string enterStationFolder(const Environment& env = processEnvironment);

// True when the working directory holds no channel base yet: a station folder
// seen for the first time, to be filled with the station's files.
bool stationFolderNeedsFilling(const std::filesystem::path& folder = ".");

// Where the package puts the demo's channel base, screens and settings
// (/usr/share/station/demo beside /usr/bin); empty when the program's own
// place is not known.
std::filesystem::path installedDemoFolder();

// Copies the files of the demo folder into the station folder; a file that is
// there already is kept. Returns an empty text on success, otherwise the error.
std::string copyDemoFiles(const std::filesystem::path& demo, const std::filesystem::path& folder);

// The lines that say how to fill an empty station folder: with the demo's
// files when they are installed, otherwise with the station's own.
std::string stationFolderFillingHint(const std::filesystem::path& folder, const std::filesystem::path& demo);

// Why no window can open: DISPLAY and WAYLAND_DISPLAY both unset, and Qt not
// told to use a platform that needs no display (offscreen, vnc, …). Empty when
// a window can open.
std::string missingDisplay(const Environment& env = processEnvironment);

// For a program with a window, before its application object is made: when
// no window can open, says so in one line ("PROGRAM: нет дисплея (REASON)",
// and "; без окна: WITHOUT" when there is a way) and gives the exit status 1.
std::optional<int> refuseWithoutDisplay(const std::string& program, const std::string& withoutWindow,
                                        std::FILE* err = stderr, const Environment& env = processEnvironment);

} // namespace platform
