// The first start of a window program in an empty station folder: an offer to
// copy the demo's files there, or how to fill it.
#pragma once

#include <QString>

namespace platform {

// Once the application exists and before the program reads its files: when
// the working directory (the station folder) has no channel base, asks
// whether to copy the installed demo files there, and copies them on yes; when
// the demo is not installed, says how to fill the folder. The title is the
// program's name.
void offerDemoFiles(const QString& title);

} // namespace platform
