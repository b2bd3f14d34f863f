// Blanks off the ends of a field of the centre's own text files and headers.
#pragma once

#include <string_view>

namespace central {

// Spaces and tabs off both ends, and the CR a CRLF line end leaves at the end.
inline std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace central
