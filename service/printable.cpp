/*
 * Passes printable ASCII and well-formed UTF-8 through and escapes the rest one byte at a time, so
 * a broken sequence cannot swallow the good character after it. A backslash in the text stays as
 * it is, so the result cannot be turned back for certain.
 */
#include "service/printable.h"

namespace service {

std::string printable(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](std::string_view bytes) {
        for (const char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(text.substr(i, 1));
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n != 0 && i + n <= text.size()) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            // The second byte has a narrower range after four lead bytes: E0 and F0 bar overlong
            // forms, ED surrogates, F4 values above U+10FFFF.
            const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
            bool ok = second >= low && second <= high;
            for (std::size_t k = 2; ok && k < n; ++k)
                ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            // U+0080 … U+009F are the C1 controls.
            if (ok && !(c == 0xC2 && second <= 0x9F)) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        // Only the first byte goes: E2 82 41 becomes \xE2\x82A, as 82 cannot start a sequence and
        // is escaped on the next turn.
        escape(text.substr(i, 1));
        ++i;
    }
    return out;
}

} // namespace service
