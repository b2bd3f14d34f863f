// What every program of the station does first, before it reads its files.
#pragma once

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

} // namespace platform
