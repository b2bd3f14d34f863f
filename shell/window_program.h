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

// Holds the style's cache of drawn controls to kStylePixmapCacheKb. Its
// pictures are keyed by the palette of the widget drawn; every page made anew
// brings new keys, so over a shift of page switching the cache would fill with
// pictures never drawn again up to Qt's default of 10 MB.
inline constexpr int kStylePixmapCacheKb = 1024;
void boundStylePixmapCache();

int runWindow(int argc, char** argv, platform::Settings& settings);

} // namespace shell
