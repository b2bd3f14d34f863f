// The HTTP API's reads of the store, over a connection of the reading role:
// a channel's day as the station's day file holds it, min/max series over a
// span, journal lines, and a whole station-day for its table. Compacted hours
// are read where they are current and raw slots where an hour is dirty (see
// central/sql/001_schema.sql for the layout the writer keeps).
//
// ReaderPool keeps a few such connections for the HTTP threads. While the
// database cannot be reached every read fails at once with the reason of the
// last failure (StoreUnavailable); a new connection is tried at most every
// few seconds, never by every request.
#pragma once

#include "central/db.h"
#include "central/station_messages.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace central {

// One channel over one local day: 86400 / period + 1 slots, NaN for none.
struct ChannelDay {
    int period = 1;
    std::int64_t slot0Utc = 0;
    std::vector<float> values;
};

// The least and greatest stored value in each bucket [t, t + bucket); NaN
// for a bucket with none.
struct RangeSeries {
    std::int64_t bucket = 1;
    std::vector<std::int64_t> t;
    std::vector<float> min;
    std::vector<float> max;
};

struct AlarmRow {
    std::string station;
    std::optional<std::int64_t> utc;
    std::optional<std::string> time;
    std::optional<std::string> code;
    std::string kind;
    std::optional<double> limit;
    std::string text;
};

struct TableColumn {
    std::string code;
    std::string name;
    std::string unit;
    int decimals = 0;
    std::vector<float> values; // as ChannelDay::values
};

// Every archived code of a station-day, the newest version's first.
struct DayTable {
    int period = 1;
    std::int64_t slot0Utc = 0;
    std::vector<TableColumn> columns;
};

// Why a read could not be made; the centre answers 404 for these.
enum class Missing { Station, Code, Version };

class StoreReader {
public:
    explicit StoreReader(db::Connection& connection) : m_db(connection) {}

    // Nothing: the station or the code is unknown; *missing says which.
    std::optional<ChannelDay> day(const std::string& station, const std::string& code, Day day,
                                  Missing* missing = nullptr);
    std::optional<RangeSeries> range(const std::string& station, const std::string& code, std::int64_t from,
                                     std::int64_t to, int buckets, Missing* missing = nullptr);
    // Newest first; station empty: every station (nothing: the station is unknown).
    std::optional<std::vector<AlarmRow>> alarms(const std::string& station, std::optional<std::int64_t> from,
                                                std::optional<std::int64_t> to, int limit);
    std::optional<DayTable> dayTable(const std::string& station, Day day, Missing* missing = nullptr);
    void ping();

private:
    struct Version {
        int version = 0;
        int period = 1;
        int utcOffset = 0;
        std::vector<std::string> codes;
        std::string meta;
    };
    struct Station {
        int id = 0;
        std::vector<Version> versions; // oldest first
    };
    std::optional<Station> station(const std::string& mqttId);
    static std::string positionByVersion(const Station& st, const std::string& code);
    // Fills the values of the codes named (code → column) for one day.
    void readDay(const Station& st, Day day, const std::vector<std::string>& codes, int& period,
                 std::int64_t& slot0Utc, std::vector<std::vector<float>>& out);

    db::Connection& m_db;
};

// The store could not be reached; what() is the cached reason.
struct StoreUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ReaderPool {
public:
    using Clock = std::chrono::steady_clock;

    // size connections at most; the first is made on the first read.
    ReaderPool(std::string conninfo, int size, std::chrono::milliseconds retryAfter = std::chrono::seconds(5));
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // Runs f with a reader on a connection of the pool. Throws
    // StoreUnavailable while the database is away (at once, with the cached
    // reason) or when the connection is lost during f; db::Error for a
    // statement that failed otherwise.
    template <class F>
    auto run(F&& f)
    {
        Lease lease(*this);
        try {
            StoreReader reader(*lease.connection);
            return f(reader);
        } catch (const db::Error& e) {
            if (!e.connectionLost && lease.connection->healthy())
                throw;
            lease.lost(e.what());
            throw StoreUnavailable(e.what());
        }
    }

    // "ok", or why the database cannot be read now.
    std::string health();

private:
    struct Lease {
        explicit Lease(ReaderPool& pool);
        ~Lease();
        void lost(const std::string& reason);
        ReaderPool& pool;
        std::unique_ptr<db::Connection> connection;
    };
    std::unique_ptr<db::Connection> acquire();
    void release(std::unique_ptr<db::Connection> c);
    void markDown(const std::string& reason);

    const std::string m_conninfo;
    const int m_size;
    const std::chrono::milliseconds m_retryAfter;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<db::Connection>> m_idle;
    int m_open = 0;                 // connections made and not dropped, idle or leased
    std::string m_downReason;       // empty while the database is reachable
    Clock::time_point m_lastAttempt{};
};

} // namespace central
