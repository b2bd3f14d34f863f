#include "platform/program_start.h"

#include "platform/posix_io.h"

#include <cerrno>
#include <csignal>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#ifndef STATION_VERSION
#define STATION_VERSION "0"
#endif

namespace platform {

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
    const int err = errno;
    return "Не удалось перейти в каталог \"" + dir + "\": " + (err == ENOTDIR ? "это не каталог" : errnoText(err));
}

std::string keepOutOfCoreDumps()
{
#if defined(__linux__)
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return "запрет дампа памяти: " + errnoText(errno);
#endif
    return {};
}

} // namespace platform
