// The writing side of the store: every message of a batch from the ingest
// in one transaction (stations, their state, channel-set versions, slots,
// journal lines, alarm states), the compaction of raw slots into hours rows,
// and retention. Made by the ingest worker thread over its own connection
// and used only by it.
//
// A batch that fails is rolled back whole and may be written again as it
// is, on this writer or on a new one after a reconnect: every part of it is
// stored so that a second copy changes nothing.
#pragma once

#include "central/db.h"
#include "central/station_messages.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace central {

struct WriteResult {
    int slotsNew = 0;        // slots not stored before
    int slotsReplaced = 0;   // stored before with other values or version
    int repeats = 0;         // slots already stored as they are (or superseded within the batch)
    int rejected = 0;        // slots outside their day for the version's period: not stored
    int alarms = 0;          // journal lines stored (a repeated line is stored once)
    int metas = 0;           // metas taken
    int versions = 0;        // channel-set versions made
    std::vector<std::int64_t> storedUtc; // the utc of every slot stored new or replaced
    int refused = 0;                     // messages the server refused (a value it cannot hold); the rest stored
    std::vector<std::string> refusals;   // why, one line each, naming the station
};

struct RetentionResult {
    std::vector<std::string> dropped; // partitions dropped, by name
    std::int64_t alarmsDeleted = 0;
};

struct StoredStation {
    int id = 0;
    std::string station;     // its MQTT id
    std::string name;        // empty: its meta named none
    std::string state;       // "online", "offline", "stopped"
    std::int64_t since = 0;  // utc of the last change of state; 0: not known
};

class StoreWriter {
public:
    struct Incoming {
        std::string station;
        StationMessage message;
        std::int64_t receivedUtc = 0;
    };

    // The connection is checked (checkStore) by whoever opened it; the writer
    // acts as central_writer on it, so that the partitions it makes belong
    // to that role like the rest of the schema.
    explicit StoreWriter(db::Connection& connection);

    // Throws db::Error, the transaction rolled back. A batch holding a
    // message the server refuses for its content is written again message
    // by message, and only that one is left out (WriteResult::refused).
    WriteResult write(const std::vector<Incoming>& batch);

    // Compacts up to maxHours dirty hours untouched for compactAfter, oldest
    // first, each in its own transaction; returns how many were compacted.
    int compact(std::chrono::seconds compactAfter, int maxHours = 200);

    // Drops the raw partitions of days older than rawDays before today and
    // the hours partitions of months older than compactDays, and deletes
    // the journal lines older than compactDays.
    RetentionResult applyRetention(Day today, int rawDays, int compactDays);

    std::vector<StoredStation> stations();

private:
    struct Version {
        int version = 0;
        int period = 1;
        int utcOffset = 0;
        std::vector<std::string> codes;
        bool guessed = false; // made from values before any meta: its period is a guess
    };
    struct Station {
        int id = 0;
        std::string state;
        bool sinceKnown = false;
        std::string name;
        std::vector<Version> versions; // oldest first
    };

    WriteResult writeOnce(const std::vector<Incoming>& batch);
    void makePartition(const char* parent, const std::string& name, Day from, Day to);
    void ensureSlotPartitions(const std::set<Day>& days);
    void ensureHoursPartition(Day day);
    std::map<std::string, Station> loadStations(const std::vector<Incoming>& batch);
    void storeState(Station& s, const StateMessage& m, std::int64_t receivedUtc);
    void storeMeta(Station& s, const MetaMessage& m, std::int64_t receivedUtc, WriteResult& result);
    const Version* versionFor(Station& s, const std::string& mqttId, const ValuesMessage& m,
        std::int64_t receivedUtc, WriteResult& result);
    static Version& addVersion(Station& s, Version v);
    void storeAlarm(const Station& s, const AlarmMessage& m, std::int64_t receivedUtc, WriteResult& result);
    void storeAlarmState(const Station& s, const AlarmStateMessage& m);
    void storeSlots(const std::string& rows, WriteResult& result);
    bool compactHour(int station, const std::string& day, int hour, const std::string& touched);

    db::Connection& m_db;
    std::set<Day> m_slotPartitions;   // made or seen by this connection
    std::set<int> m_hoursPartitions;  // year × 100 + month
};

// Day arithmetic on the stations' calendar days, for partitions and retention.
bool validDay(Day d);
Day addDays(Day d, int days);
std::string isoDay(Day d); // "2027-01-04"

} // namespace central
