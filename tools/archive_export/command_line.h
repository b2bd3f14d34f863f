// Arkivo without a window: "arkivo FILE.arh…" exports each file in turn and
// prints one line per file. Plain C++, no Qt.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace arkivo {

// True when the arguments (without the program name) ask for the command line
// rather than the dialog: any argument at all.
bool wantsCommandLine(const std::vector<std::string>& args);

// Takes "--dir DIR" (or "--dir=DIR") out of the options, before a "--", and
// makes DIR the working directory, for the dialog and the command line alike.
// Returns an empty text, or why it failed.
std::string takeDirOption(std::vector<std::string>& args);

// Runs the command line: --help, --version, the form of the output (--table,
// --xlsx, --decimal-point, -o FILE) and the files to export ("--" ends the
// options). One line per file on `out` (refusals on `err`); with
// `progressBar`, a progress bar is drawn on `err` while a file is exported.
// Returns 0 when every file was exported, 1 when one was not, 2 for a mistake
// in the arguments.
int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                   bool progressBar);

} // namespace arkivo
