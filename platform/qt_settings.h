// Settings stored with QSettings in the platform's native place: on Linux an
// INI file under $XDG_CONFIG_HOME/VELTON/, on Windows the registry key the
// station has always used. Values sit in the group "Settings".
#pragma once

#include "platform/settings.h"

#include <QString>

#include <memory>
#include <mutex>

class QSettings;

namespace platform {

inline constexpr const char* kOrganisation = "VELTON";
inline constexpr const char* kApplication = "ЛАРГ-Орвелло";
inline constexpr const char* kSettingsGroup = "Settings";

class QtSettings final : public Settings {
public:
    // The station's own settings.
    QtSettings();
    // Settings in an INI file at iniPath (tests, or a station run on its own file).
    explicit QtSettings(const QString& iniPath);
    ~QtSettings() override;

    using Settings::readInt;
    using Settings::readString;
    std::optional<std::string> readString(std::string_view name) const override;
    // A write of the value already stored leaves the store (and its file,
    // with its order of keys and its time) untouched.
    void writeString(std::string_view name, std::string_view value) override;
    void writeInt(std::string_view name, std::int64_t value) override;

    // Where the values are kept, for the README and the About box.
    QString location() const;

private:
    // True when key already holds text; m_mutex is held.
    bool holdsLocked(const QString& key, const QString& text) const;

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace platform
