// The station's persistent settings: named values in one section, each kept as
// text or as an integer. A value written by another process may come back as
// text, so every read converts explicitly and says when there was nothing to read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Settings {
public:
    virtual ~Settings() = default;

    // The value as text, or nothing when it is absent.
    virtual std::optional<std::string> readString(std::string_view name) const = 0;
    virtual void writeString(std::string_view name, std::string_view value) = 0;
    virtual void writeInt(std::string_view name, std::int64_t value) = 0;

    // The value as an integer: nothing when it is absent or is not a whole
    // decimal number (leading and trailing blanks allowed).
    std::optional<std::int64_t> readInt(std::string_view name) const;

    std::string readString(std::string_view name, std::string_view fallback) const;
    std::int64_t readInt(std::string_view name, std::int64_t fallback) const;
};

// Parses a whole decimal integer as stored by any writer: blanks around it are
// allowed, nothing else is.
std::optional<std::int64_t> parseSettingInt(std::string_view text);

} // namespace platform
