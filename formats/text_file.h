// Whole-file reads and safe whole-file replacement, with error texts in the
// station's language that name the file.
#pragma once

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

// Makes dir the working directory (a program's --dir). Returns an empty text
// on success, otherwise the error.
std::string enterDirectory(const std::string& dir);

// "Не удалось <action> файл "<path>": <reason>" for an errno value.
std::string fileErrorText(std::string_view action, const std::string& path, int err);

// The reason of an errno value, in Russian for the common cases.
std::string errnoText(int err);

} // namespace formats
