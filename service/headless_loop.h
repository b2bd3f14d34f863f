// Orvello without a window: the station in the working directory, driven by
// commands on standard input, for services, tests and benchmarks.
#pragma once

#include "service/command_line.h"

namespace platform {
class Settings;
}

namespace service {

// Runs the station in the current directory until quit, SIGINT, SIGTERM,
// SIGHUP or the end of --for; returns the exit status: 0 after a clean stop,
// 78 (and nothing made) when "chanel.bas" is missing or holds no channel.
int runHeadless(const CommandLine& options, platform::Settings& settings);

} // namespace service
