// Orvello with its window: the application, the station with its archive and
// alarm journal, the main window; returns the program's exit status.
#pragma once

namespace platform {
class Settings;
}

namespace shell {

// The pictures of the window (for programs and tests that link the shell
// library statically). Safe to call more than once.
void initShellResources();

// inStationFolder: started from the menu in the user's station folder, which
// is offered the demo's files on first start.
int runWindow(int argc, char** argv, platform::Settings& settings, bool inStationFolder = false);

} // namespace shell
