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

// Turns off the style's cache of drawn controls. Its pictures are keyed by
// the palette of the widget drawn, so every page made anew brings new keys;
// the cache drops old pictures at its size limit, but this Qt keeps about
// 200 bytes for every key it has ever seen, so over a shift of page switching
// the window would grow without end (and by up to the 10 MB of pictures of
// Qt's default limit first). Drawing a button or a spin box afresh costs
// less than that.
inline constexpr int kStylePixmapCacheKb = 0;
void turnOffStylePixmapCache();

// inStationFolder: started from the menu in the user's station folder, which
// is offered the demo's files on first start.
int runWindow(int argc, char** argv, platform::Settings& settings, bool inStationFolder = false);

} // namespace shell
