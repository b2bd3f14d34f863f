// Arkivo without a window: "arkivo FILE.arh…" exports each file in turn and
// prints one line per file. Plain C++, no Qt.
#pragma once

#include "platform/option_parser.h"

#include <cstdio>
#include <string>
#include <vector>

namespace arkivo {

// Arkivo's options, for the command line and for the window's --dir alike.
platform::OptionParser commandLineOptions();

// True when the arguments (without the program name) ask for the command line
// rather than the dialog: any argument besides a --dir or --station-folder,
// which alone open the window in that directory.
bool wantsCommandLine(const std::vector<std::string>& args);

// Runs the command line: --help, --version, --dir, the form of the output
// (--table, --xlsx, --decimal-point, -o FILE) and the files to export, named
// relative to the --dir directory ("--" ends the options). One line per file
// on `out` (refusals on `err`); with
// `progressBar`, a progress bar is drawn on `err` while a file is exported.
// Returns 0 when every file was exported, 1 when one was not, 2 for a mistake
// in the arguments.
int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                   bool progressBar);

} // namespace arkivo
