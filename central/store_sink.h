// The ingest worker's batches into PostgreSQL: one connection of
// WriteConnection's login and the store's writer on it, opened again after
// the connection was lost; the stations the store knows seed the fleet's
// state at the first open.
#pragma once

#include "central/ingest_worker.h"

#include <functional>
#include <memory>
#include <string>

namespace central {

namespace db {
class Connection;
}
class StoreWriter;

struct StoredStationSeed {
    std::string station;
    std::string name;
    std::string state;
    std::int64_t since = 0;
};

class StoreSink final : public BatchSink {
public:
    using Seed = std::function<void(const StoredStationSeed&)>;

    StoreSink(std::string conninfo, int rawDays, int compactDays, Seed seed, LogLine log);
    ~StoreSink() override;

    void open() override;
    void write(const std::vector<IngestMessage>& batch) override;
    int compact() override;
    void applyRetention(std::int64_t nowUtc) override;

private:
    void requireOpen();

    std::string m_conninfo;
    int m_rawDays;
    int m_compactDays;
    Seed m_seed;
    LogLine m_log;
    bool m_seeded = false;
    std::unique_ptr<db::Connection> m_connection;
    std::unique_ptr<StoreWriter> m_writer;
};

} // namespace central
