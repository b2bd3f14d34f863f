/*
 * Turns stored text into integers and adds fallbacks on top of the one virtual read,
 * readString(name). Absent values and malformed numbers both end as nothing, so the fallback
 * covers either case.
 */
#include "platform/settings.h"

#include <charconv>

namespace platform {

std::optional<std::int64_t> parseSettingInt(std::string_view text)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // std::from_chars takes a minus sign but no plus, so a leading plus is removed first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Parsing stops at the first foreign character, so "12a" yields 12 with the end pointer short
    // of the text; that is refused, as is a number beyond 64 bits.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<std::int64_t> Settings::readInt(std::string_view name) const
{
    const auto text = readString(name);
    if (!text)
        return std::nullopt;
    return parseSettingInt(*text);
}

std::string Settings::readString(std::string_view name, std::string_view fallback) const
{
    auto v = readString(name);
    return v ? *v : std::string(fallback);
}

std::int64_t Settings::readInt(std::string_view name, std::int64_t fallback) const
{
    return readInt(name).value_or(fallback);
}

} // namespace platform
