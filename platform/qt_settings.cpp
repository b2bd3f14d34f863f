/*
 * Keeps settings in one QSettings object, backed by the user's native store or by a given INI
 * file. Reads sync first, and writes compare with the stored text and return early when nothing
 * would change. The mutex is taken by the methods that read, write or report the location;
 * holdsLocked expects it to be held already and must not lock it again.
 */
#include "platform/qt_settings.h"

#include <QSettings>

namespace platform {

namespace {

QString key(std::string_view name)
{
    return QString::fromLatin1(kSettingsGroup) + u'/' + QString::fromUtf8(name.data(), qsizetype(name.size()));
}

} // namespace

bool QtSettings::holdsLocked(const QString& key, const QString& text) const
{
    m_settings->sync();
    const QVariant v = m_settings->value(key);
    // Unquoted commas in an INI file make QSettings return a list, and a list of several items
    // converts to "". Without the type test, writing "" over such a value would be taken for no
    // change.
    return v.isValid() && v.typeId() != QMetaType::QStringList && v.toString() == text;
}

QtSettings::QtSettings()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
          QString::fromUtf8(kOrganisation), QString::fromUtf8(kApplication)))
{
    // Otherwise a key missing here would be looked up in the organisation-wide and system-wide
    // settings.
    m_settings->setFallbacksEnabled(false);
}

QtSettings::QtSettings(const QString& iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
    m_settings->setFallbacksEnabled(false);
}

QtSettings::~QtSettings() = default;

std::optional<std::string> QtSettings::readString(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    m_settings->sync(); // pick up what another process wrote
    const QVariant v = m_settings->value(key(name));
    if (!v.isValid())
        return std::nullopt;
    return v.toString().toStdString();
}

void QtSettings::writeString(std::string_view name, std::string_view value)
{
    std::lock_guard lock(m_mutex);
    const QString text = QString::fromUtf8(value.data(), qsizetype(value.size()));
    if (holdsLocked(key(name), text))
        return;
    m_settings->setValue(key(name), text);
    m_settings->sync();
}

void QtSettings::writeInt(std::string_view name, std::int64_t value)
{
    std::lock_guard lock(m_mutex);
    // Compared as decimal text, since an INI file gives numbers back as strings: a stored "1"
    // equals 1, but " 1 " is rewritten.
    if (holdsLocked(key(name), QString::number(value)))
        return;
    m_settings->setValue(key(name), qlonglong(value));
    m_settings->sync();
}

QString QtSettings::location() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

} // namespace platform
