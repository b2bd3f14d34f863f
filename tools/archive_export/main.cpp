// arkivo: day file to semicolon-separated text. With file names (or any
// option) the command line, which is plain C++ and loads nothing of Qt, so a
// batch of small files costs what their work costs; without arguments the
// dialog, which is the program "arkivo-dialog" beside this one or, installed,
// in the station's libexec folder.
#include "tools/archive_export/command_line.h"

#include "platform/program_start.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* kDialogProgram = "arkivo-dialog";

// The dialog program beside this executable (in the build tree) or where the
// package installs it, never one found on PATH.
std::string dialogPath()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return kDialogProgram;
    const std::string exe(self, static_cast<std::size_t>(n));
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    const std::string beside = folder + kDialogProgram;
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    return folder + ARKIVO_DIALOG_DIR "/" + kDialogProgram;
}

} // namespace

int main(int argc, char** argv)
{
    platform::ignoreFileSizeSignal();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (arkivo::wantsCommandLine(args))
        return arkivo::runCommandLine(args, stdout, stderr, ::isatty(STDERR_FILENO) == 1);
    // The window works in the --dir directory too.
    platform::OptionParser options = arkivo::commandLineOptions();
    if (const auto status = options.parse(args))
        return *status;
    if (const auto status = options.enterDirectory())
        return *status;

    if (const auto status = platform::refuseWithoutDisplay("arkivo", "arkivo ФАЙЛ.arh"))
        return *status;

    // The dialog enters the station folder again and offers it the demo files.
    const std::string dialog = dialogPath();
    std::string stationFolder = "--station-folder";
    char* const dialogArgs[] = {const_cast<char*>(dialog.c_str()),
                                options.inStationFolder() ? stationFolder.data() : nullptr, nullptr};
    ::execv(dialog.c_str(), dialogArgs);
    std::fprintf(stderr, "arkivo: окно Arkivo не открылось: \"%s\": %s\n", dialog.c_str(),
                 std::strerror(errno));
    return 1;
}
