// Code page 1251 on disk, UTF-8 in memory: the conversion at the boundary of
// every text file of the station.
//
// Byte 0x98 has no character in code page 1251. It is read as U+0098 (a C1
// control) and U+0098 is written back as 0x98, so a file passes through a read
// and a write unchanged. No other character outside the code page is written:
// the encoder reports it and the writers refuse to save such text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace formats {

// The UTF-8 text of one code page 1251 byte string. Always valid UTF-8.
std::string cp1251ToUtf8(std::string_view bytes);

// The Unicode code point of a code page 1251 byte.
char32_t cp1251CodePoint(unsigned char byte);

struct Cp1251Encoding {
    std::string bytes;          // the encoded text; '?' in place of each character that has no byte
    std::size_t unencodable = 0; // how many characters had no byte (invalid UTF-8 counts too)
    std::string firstUnencodable; // the first such character as UTF-8 (or "\\xNN" for a bad byte)

    bool ok() const { return unencodable == 0; }
};

// Encodes UTF-8 text in code page 1251. Characters the code page cannot hold,
// and bytes that are not valid UTF-8, are counted and replaced by '?'.
Cp1251Encoding utf8ToCp1251(std::string_view utf8);

// True when the text is valid UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

// The UTF-8 text of a station text file's bytes: a file that is valid UTF-8 and
// holds non-ASCII text is taken as UTF-8 (a leading byte order mark dropped);
// any other file is code page 1251.
std::string decodeTextFile(std::string_view bytes);

} // namespace formats
