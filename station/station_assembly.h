// The station built from its components, in one place for the window and the
// service: the alarm journal, the alarm thread, the archive, the MQTT
// publisher and the run of acquisition, wired in the order a run needs.
//
// Lifetime. The journal and the archive are declared before the station, so
// that they outlive it and every thread it joins; the station closes (stops
// and joins its threads) when the assembly goes. Whatever a listener or a hook
// refers to must outlive the assembly.
//
// Threading contract. The assembly is built and its listeners are added on
// one thread before the station's first Start; after that the listener lists
// are only read. Journal listeners run on the thread that logged the line,
// under the journal's lock; slot listeners on the archive writer's thread.
// Both must be quick and must not call back into the journal.
#pragma once

#include "archive/archive_component.h"
#include "core/station.h"
#include "journal/alarm_component.h"
#include "journal/logbook.h"
#include "publish/mqtt_publisher.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace platform {
class Clock;
class Notices;
class Settings;
} // namespace platform

namespace station {

// What differs between the programs that run a station.
struct AssemblyOptions {
    // Where the journal file, the day files and the publisher's state lie.
    std::filesystem::path dir = ".";
    // Called by the alarm thread to bring the journal to the front (the window's); may be empty.
    std::function<void()> showJournalForAlarm;
    // Takes the first failure of writing the day files and the return to
    // writing, once each (the service prints them); may be empty.
    std::function<void(const std::string&)> announceArchive;
};

class StationAssembly {
public:
    StationAssembly(platform::Settings& settings, platform::Clock& clock, platform::Notices& notices,
        AssemblyOptions options = {});
    StationAssembly(const StationAssembly&) = delete;
    StationAssembly& operator=(const StationAssembly&) = delete;

    // One more consumer of every journal line and of every archive slot of
    // the runs to come (see the threading contract above).
    void addLineListener(journal::CLogbook::LineListener listener);
    void addSlotListener(archive::ArchiveWriter::SlotWritten listener);

    core::Station& station() { return m_station; }
    const core::Station& station() const { return m_station; }
    journal::CLogbook& logbook() { return m_logbook; }
    const archive::ArchiveStatus& archiveStatus() const { return m_archive.status(); }
    const publish::MqttPublisher& publisher() const { return m_publisher; }

private:
    static archive::ArchiveOptions archiveOptions(StationAssembly& self, platform::Notices& notices,
        AssemblyOptions& options);

    journal::CLogbook m_logbook;
    journal::AlarmComponent m_alarms;
    std::atomic<bool> m_journalErrorShown{false};
    publish::MqttPublisher m_publisher;
    archive::ArchiveComponent m_archive;
    core::Station m_station;
};

} // namespace station
