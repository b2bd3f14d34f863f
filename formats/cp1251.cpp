/*
 * Converts between code page 1251 and UTF-8 and decides which of the two a file's bytes are in.
 * Both directions go through Unicode code points: bytes are mapped through kUpperHalf or plain
 * arithmetic and then spelled as UTF-8, while UTF-8 is decoded one sequence at a time and looked
 * up backwards in the same table. decodeUtf8 is the single judge of validity, so the encoder and
 * isValidUtf8 agree on what is malformed. decodeTextFile builds on both halves.
 */
#include "formats/cp1251.h"

#include <array>
#include <cstdint>

namespace formats {

namespace {

// Code points of the bytes 0x80 … 0xBF; 0xC0 … 0xFF are U+0410 … U+044F in order.
constexpr std::array<char32_t, 64> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98: 0x98 has no character
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

// Picks the shortest form that fits, which decodeUtf8 demands when the text is read back. U+2116
// takes the three-byte branch and becomes E2 84 96. The caller must pass no more than U+10FFFF.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at text[i]. Returns its length (0 when invalid)
// and sets cp.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t min = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and F5 and
    // above because they would exceed U+10FFFF. A stray continuation byte, 80 to BF, also falls
    // through to the final branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Written as a subtraction, which cannot wrap because callers keep i below text.size().
    if (text.size() - i < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum catches overlong forms that the lead byte alone does not reveal: E0 80 AF
    // decodes to 0x2F, below 0x800, and is rejected. By now cp has been overwritten, so after a
    // return of 0 its value means nothing.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// The code page byte of a code point, or -1.
int byteOf(char32_t cp)
{
    if (cp < 0x80)
        return static_cast<int>(cp);
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<int>(0xC0 + (cp - 0x0410));
    // The index is the byte's distance from 0x80: U+2116 sits at index 57 and gives 0xB9.
    for (std::size_t k = 0; k < kUpperHalf.size(); ++k)
        if (kUpperHalf[k] == cp)
            return static_cast<int>(0x80 + k);
    return -1;
}

} // namespace

char32_t cp1251CodePoint(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return 0x0410 + (byte - 0xC0);
    return kUpperHalf[byte - 0x80];
}

std::string cp1251ToUtf8(std::string_view bytes)
{
    std::string out;
    // Two bytes per input byte is an estimate, not a limit; characters such as U+20AC need three
    // and the string grows by itself.
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
        appendUtf8(out, cp1251CodePoint(static_cast<unsigned char>(c)));
    return out;
}

Cp1251Encoding utf8ToCp1251(std::string_view utf8)
{
    Cp1251Encoding r;
    r.bytes.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(utf8, i, cp);
        if (len == 0) {
            // The post-increment makes this true for the first failure alone, so later ones are
            // counted without replacing the reported text.
            if (r.unencodable++ == 0) {
                static const char hex[] = "0123456789ABCDEF";
                const auto b = static_cast<unsigned char>(utf8[i]);
                r.firstUnencodable = std::string("\\x") + hex[b >> 4] + hex[b & 0xF];
            }
            r.bytes.push_back('?');
            // Skips one byte, not a whole sequence, so decoding resumes at the next possible lead
            // byte. The surrogate ED A0 80 therefore counts as three errors and yields three
            // question marks.
            ++i;
            continue;
        }
        const int b = byteOf(cp);
        if (b < 0) {
            if (r.unencodable++ == 0)
                r.firstUnencodable = std::string(utf8.substr(i, len));
            r.bytes.push_back('?');
        } else {
            r.bytes.push_back(static_cast<char>(b));
        }
        i += len;
    }
    return r;
}

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(text, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string decodeTextFile(std::string_view bytes)
{
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    bool ascii = true;
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // Pure ASCII reads the same in both encodings, so no choice is needed.
    if (ascii)
        return std::string(bytes);
    if (isValidUtf8(bytes)) {
        // A byte order mark is itself non-ASCII, so a file holding just the mark and ASCII text
        // still gets here and loses the mark.
        if (bytes.starts_with(kBom))
            bytes.remove_prefix(kBom.size());
        return std::string(bytes);
    }
    return cp1251ToUtf8(bytes);
}

} // namespace formats
