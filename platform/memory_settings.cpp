/*
 * Keeps settings as text in a map, holding one mutex for the length of each map access.
 */
#include "platform/memory_settings.h"

namespace platform {

std::optional<std::string> MemorySettings::readString(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void MemorySettings::writeString(std::string_view name, std::string_view value)
{
    std::lock_guard lock(m_mutex);
    // Overwriting counts as a write even when the text is unchanged; remove leaves the count
    // alone.
    m_values.insert_or_assign(std::string(name), std::string(value));
    ++m_writes;
}

void MemorySettings::writeInt(std::string_view name, std::int64_t value)
{
    // Takes no lock itself: writeString locks the mutex, which is not recursive and must not be
    // locked twice.
    writeString(name, std::to_string(value));
}

bool MemorySettings::contains(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    return m_values.find(name) != m_values.end();
}

void MemorySettings::remove(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_values.find(name); it != m_values.end())
        m_values.erase(it);
}

int MemorySettings::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

} // namespace platform
