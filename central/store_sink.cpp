/*
 * Forwards batches, compaction and retention to a StoreWriter working on one owned connection.
 * write(), compact() and applyRetention() need an open() that succeeded before them, and throw
 * otherwise. Calling open() again replaces both connection and writer, while m_seeded outlives
 * them, so a reconnect does not seed the stations a second time.
 */
#include "central/store_sink.h"

#include "central/db.h"
#include "central/schema.h"
#include "central/store_writer.h"

#include <chrono>
#include <ctime>

namespace central {

namespace {

// Hours whose slots have been left alone this long are compacted.
constexpr std::chrono::seconds kCompactAfter{10};

} // namespace

StoreSink::StoreSink(std::string conninfo, int rawDays, int compactDays, Seed seed, LogLine log)
    : m_conninfo(std::move(conninfo)), m_rawDays(rawDays), m_compactDays(compactDays), m_seed(std::move(seed)),
      m_log(std::move(log))
{
}

// Defaulted here because the header only forward-declares the types its unique_ptrs delete.
StoreSink::~StoreSink() = default;

void StoreSink::open()
{
    // The writer works on the connection by reference, so it goes first.
    m_writer.reset();
    m_connection.reset();
    auto connection = std::make_unique<db::Connection>(m_conninfo);
    // The schema this program writes, or nothing at all.
    checkStore(*connection);
    auto writer = std::make_unique<StoreWriter>(*connection);
    if (!m_seeded && m_seed) {
        for (const StoredStation& s : writer->stations())
            m_seed({s.station, s.name, s.state, s.since});
        // Set after the loop: if a seed call throws, the next open() hands over all stations
        // again.
        m_seeded = true;
    }
    // Kept only once everything above has succeeded; a throw leaves both members null.
    m_connection = std::move(connection);
    m_writer = std::move(writer);
}

void StoreSink::requireOpen()
{
    if (!m_writer)
        throw db::Error("no connection to the database", "", true);
}

void StoreSink::write(const std::vector<IngestMessage>& batch)
{
    requireOpen();
    std::vector<StoreWriter::Incoming> incoming;
    incoming.reserve(batch.size());
    for (const IngestMessage& m : batch)
        incoming.push_back({m.station, m.message, m.receivedUtc});
    m_writer->write(incoming);
}

int StoreSink::compact()
{
    requireOpen();
    return m_writer->compact(kCompactAfter);
}

void StoreSink::applyRetention(std::int64_t nowUtc)
{
    requireOpen();
    // Days as the centre's own calendar counts them.
    const std::time_t t = static_cast<std::time_t>(nowUtc);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    const Day today{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    const RetentionResult r = m_writer->applyRetention(today, m_rawDays, m_compactDays);
    for (const std::string& name : r.dropped)
        m_log("retention: dropped partition \"" + name + "\"");
    if (r.alarmsDeleted > 0)
        m_log("retention: deleted " + std::to_string(r.alarmsDeleted) + " journal lines older than "
            + std::to_string(m_compactDays) + " days");
}

} // namespace central
