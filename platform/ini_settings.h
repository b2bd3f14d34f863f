// Settings in an INI file, read and written the way the window's settings
// store writes it on Linux: the group "Settings", one "key=value" line per
// value, text quoted and escaped as that store does, so that the headless
// service and the window can share one file. Plain C++, no Qt.
#pragma once

#include "platform/program_start.h"
#include "platform/settings.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class IniSettings final : public Settings {
public:
    // Values of the group "Settings" in the file at path. The file and its
    // folder are made at the first write; other groups and keys stay as they are.
    explicit IniSettings(std::filesystem::path path);

    // The station's own file: $XDG_CONFIG_HOME/VELTON/ЛАРГ-Орвелло.conf, or
    // ~/.config/VELTON/… when XDG_CONFIG_HOME is not an absolute path. Empty
    // when HOME is not set either: the user has no settings file then, rather
    // than a hidden ".config" in whatever directory the program works in.
    static std::filesystem::path userFile(const Environment& env = processEnvironment);

    using Settings::readInt;
    using Settings::readString;
    // Read from the file each time, so that a value another process wrote is seen.
    std::optional<std::string> readString(std::string_view name) const override;
    void writeString(std::string_view name, std::string_view value) override;
    void writeInt(std::string_view name, std::int64_t value) override;

    const std::filesystem::path& location() const { return m_path; }
    // Why the last write did not reach the file; empty when it did.
    std::string lastError() const;

private:
    void writeRaw(std::string_view name, const std::string& encoded);

    std::filesystem::path m_path;
    mutable std::mutex m_mutex;
    std::string m_lastError;
};

// The INI text of a value: escaped, quoted where the reader would otherwise
// split or trim it, and "@" doubled at its start.
std::string iniEncodeValue(std::string_view value);
// The value of an INI line's right-hand side; nothing for a value that is no
// text (an invalid or a typed value).
std::optional<std::string> iniDecodeValue(std::string_view raw);

// The value of key in group of an INI file's text (the last one when there
// are several); nothing when absent.
std::optional<std::string> iniLookup(std::string_view text, std::string_view group, std::string_view key);
// The text with key in group set to the encoded value: the key's line is
// replaced, or added to the group, or the group is added at the end.
std::string iniReplace(std::string_view text, std::string_view group, std::string_view key, std::string_view encoded);

} // namespace platform
