#include "station/station_assembly.h"

#include "journal/alarm_thread.h"
#include "platform/notices.h"

#include <utility>

namespace station {

namespace {

journal::LogbookConfig logbookConfig(const std::filesystem::path& dir)
{
    journal::LogbookConfig c;
    // The working directory is the journal's default folder; a path is
    // written only for another one, so the file keeps its bare name.
    if (dir != ".")
        c.filePath = dir.string();
    return c;
}

publish::PublisherOptions publisherOptions(const std::filesystem::path& dir)
{
    publish::PublisherOptions o;
    o.dir = dir;
    return o;
}

} // namespace

archive::ArchiveOptions StationAssembly::archiveOptions(StationAssembly& self, platform::Notices& notices,
    AssemblyOptions& options)
{
    archive::ArchiveOptions o;
    o.dir = options.dir;
    // The journal starts with the first slot written, and a journal that
    // cannot open its file says so once in the program's whole life.
    o.beforeWriting = [&self, &notices] {
        if (!self.m_logbook.Start() && !self.m_journalErrorShown.exchange(true))
            notices.notify(self.m_logbook.errorText());
    };
    o.afterReady = {&self.m_alarms};
    o.announce = std::move(options.announceArchive);
    return o;
}

StationAssembly::StationAssembly(platform::Settings& settings, platform::Clock& clock, platform::Notices& notices,
    AssemblyOptions options)
    : m_logbook(logbookConfig(options.dir))
    , m_alarms(m_logbook, std::move(options.showJournalForAlarm))
    , m_publisher(publisherOptions(options.dir))
    , m_archive(archiveOptions(*this, notices, options))
    , m_station(settings, clock, notices)
{
    addLineListener([this](const journal::JournalLine& line) { m_publisher.lineLogged(line); });
    addSlotListener([this](const archive::WrittenSlot& slot) { m_publisher.slotWritten(slot); });
    m_publisher.watchPolling(m_station.modbusCounters().pollingPasses);
    // A live sample and a change of the alarm board go out as soon as they happen.
    m_station.setPassListener([this] { m_publisher.stateChanged(); });
    m_station.alarms().setChangeListener([this] { m_publisher.stateChanged(); });
    m_alarms.logAcknowledgements(m_station.alarms());
    // Started before the archive, so that it takes every slot and journal line of the run.
    m_station.addComponent(m_publisher);
    m_station.addComponent(m_archive);
    m_station.setLinkJournal(journal::linkJournal(m_logbook, clock));
}

void StationAssembly::addLineListener(journal::CLogbook::LineListener listener)
{
    m_logbook.addLineListener(std::move(listener));
}

void StationAssembly::addSlotListener(archive::ArchiveWriter::SlotWritten listener)
{
    m_archive.addSlotListener(std::move(listener));
}

} // namespace station
