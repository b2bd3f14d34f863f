// Whole-file reads and safe whole-file replacement, with error texts in the
// station's language that name the file.
#pragma once

#include "platform/posix_io.h"
#include "platform/program_start.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace formats {

// Text files larger than this are refused: no station text file comes near it.
inline constexpr std::size_t kMaxTextFileBytes = 64u * 1024u * 1024u;

struct FileBytes {
    std::string bytes;
    std::string error; // empty when the file was read

    bool ok() const { return error.empty(); }
};

// Reads a whole file, refusing one larger than maxBytes.
FileBytes readFileBytes(const std::string& path, std::size_t maxBytes = kMaxTextFileBytes);

// Replaces the file by the bytes: they go to a temporary file of their own
// beside it, which then takes the file's name, so a failed write leaves the old
// file whole and two saves at once leave one of them whole. The file keeps its
// permissions. Returns an empty text on success, otherwise the error.
std::string replaceFile(const std::string& path, std::string_view bytes);

// The reason of an errno value, as the file errors give it.
using platform::errnoText;
// orvellod enters its --dir through this name until it reads its options
// with platform::OptionParser.
using platform::enterDirectory;

// "Не удалось <action> файл "<path>": <reason>" for an errno value.
std::string fileErrorText(std::string_view action, const std::string& path, int err);

} // namespace formats
