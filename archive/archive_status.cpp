/*
 * Keeps the archive's counters, last error, last slot and list of set-aside files, and tells an
 * announcer when writing stops and when it resumes. Threads may report and ask at the same time:
 * the texts, records and trouble flags are guarded by one mutex, while the counters are read
 * without it. Trouble with writing and trouble with creating are tracked apart, yet announced as
 * one state, so a listener hears of the change and not of repeated failures.
 */
#include "archive/archive_status.h"

namespace archive {

const char* setAsideCauseText(SetAsideCause cause)
{
    switch (cause) {
    case SetAsideCause::ChannelCount:
        return "число каналов не совпадает";
    case SetAsideCause::Size:
        return "неполный размер";
    case SetAsideCause::EarlierYear:
        return "файл прошлого года";
    }
    return "";
}

void ArchiveStatus::setAside(SetAsideRecord record)
{
    std::lock_guard lock(m_mutex);
    m_setAside.push_back(std::move(record));
}

std::vector<SetAsideRecord> ArchiveStatus::setAsideFiles() const
{
    // The list is copied under the lock, so the caller can walk it while others add to it.
    std::lock_guard lock(m_mutex);
    return m_setAside;
}

void ArchiveStatus::error(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_lastError = std::move(text);
}

std::string ArchiveStatus::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

void ArchiveStatus::setAnnouncer(std::function<void(const std::string&)> announce)
{
    std::lock_guard lock(m_mutex);
    m_announce = std::move(announce);
}

void ArchiveStatus::troubled(Trouble kind, std::string text)
{
    std::string said;
    std::function<void(const std::string&)> announce;
    {
        std::lock_guard lock(m_mutex);
        // Announces just the step from no trouble to the first one. If writing fails and then
        // creating fails too, the second call sets its flag and replaces the last error in
        // silence.
        if (!m_writeTrouble && !m_createTrouble) {
            said = "Архив: запись в файлы не идёт: " + text;
            announce = m_announce;
        }
        (kind == Trouble::Write ? m_writeTrouble : m_createTrouble) = true;
        m_lastError = std::move(text);
    }
    // Called after the lock is released, so an announcer that asks this object for something does
    // not block on the same mutex.
    if (announce)
        announce(said);
}

void ArchiveStatus::cleared(Trouble kind)
{
    std::function<void(const std::string&)> announce;
    {
        std::lock_guard lock(m_mutex);
        bool& flag = kind == Trouble::Write ? m_writeTrouble : m_createTrouble;
        // Without earlier trouble of this kind there is nothing to end, so a caller may report
        // success each time.
        if (!flag)
            return;
        flag = false;
        // While the other kind lasts, the error text stays and nothing is announced.
        if (m_writeTrouble || m_createTrouble)
            return;
        m_lastError.clear();
        announce = m_announce;
    }
    if (announce)
        announce("Архив: запись в файлы снова идёт");
}

void ArchiveStatus::wrote(LastSlot slot)
{
    std::lock_guard lock(m_mutex);
    m_lastSlot = std::move(slot);
    // Counted under the same lock that stores the slot, so the two change together for readers
    // that hold it.
    ++slotsWritten;
}

LastSlot ArchiveStatus::lastSlot() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSlot;
}

void ArchiveStatus::appendStatus(std::vector<std::string>& lines) const
{
    lines.push_back("Архив: записано срезов " + std::to_string(slotsWritten.load()) + ", пропущено "
        + std::to_string(slotsSkipped.load()) + ", ошибок записи " + std::to_string(writeFailures.load())
        + ", создано файлов " + std::to_string(filesCreated.load()) + ", ошибок создания "
        + std::to_string(createFailures.load()) + ", ошибок чтения " + std::to_string(reloadFailures.load()));
    // Taken after the totals, which are loaded one by one and may belong to slightly different
    // moments.
    std::lock_guard lock(m_mutex);
    for (const SetAsideRecord& r : m_setAside)
        lines.push_back("Архив: файл " + r.from + " сохранён как " + r.to + " (" + setAsideCauseText(r.cause) + ")");
    if (!m_lastError.empty())
        lines.push_back("Архив: " + m_lastError);
}

} // namespace archive
