/*
 * Runs the thread that carries messages from the inbox to the sink. In each turn of run(), fill()
 * takes messages and decodes them, store() tries the batch until it is written, and only then is
 * the last seq confirmed to the inbox. The retry wait, the open flag and the deadlines belong to
 * that thread and need no lock; the counters and m_inHand are shared with counters() under
 * m_mutex. Stopping goes through two atomic flags, and after the main loop the rest of the queue
 * is drained with one try per batch.
 */
#include "central/ingest_worker.h"

#include "central/db.h"

#include <cstdio>

namespace central {

namespace {

// Whole seconds print without decimals, others with one: 2000 ms gives "2 s", 1500 ms "1.5 s", and
// 10 ms rounds to "0.0 s".
std::string secondsText(std::chrono::milliseconds d)
{
    const auto ms = d.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
    return buf;
}

} // namespace

IngestWorker::IngestWorker(Inbox& inbox, BatchSink& sink, Apply apply, Options options)
    : m_inbox(inbox), m_sink(sink), m_apply(std::move(apply)), m_options(std::move(options))
{
    // Waits grow by doubling, so this must be set before the thread runs: from the member's
    // default of zero they would stay zero.
    m_retry = m_options.firstRetry;
}

// The thread uses the members and the caller's inbox and sink, so it has to be joined before any
// of them goes. After an earlier stop() there is nothing left to join.
IngestWorker::~IngestWorker() { abandon(); }

void IngestWorker::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

// The flag is set before the two wake-ups, so that whichever wait ends, in the inbox's take() or
// in sleepFor(), finds it set. Nothing clears it again.
void IngestWorker::stop()
{
    m_stopping = true;
    m_inbox.interrupt();
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void IngestWorker::abandon()
{
    // Set before stop(), because run() reads it once its main loop has ended, to decide whether to
    // drain the inbox.
    m_abandon = true;
    stop();
}

void IngestWorker::logLine(const std::string& line) const
{
    if (m_options.log)
        m_options.log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::int64_t IngestWorker::now() const
{
    if (m_options.nowUtc)
        return m_options.nowUtc();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

IngestCounters IngestWorker::counters() const
{
    IngestCounters c;
    {
        std::lock_guard lock(m_mutex);
        c = m_counters;
        c.backlog = m_inHand;
    }
    // Added after m_mutex is released, so the worker's lock is not held during a call into the
    // inbox. The sum joins two readings taken at slightly different moments.
    c.backlog += m_inbox.queued();
    return c;
}

void IngestWorker::show(const std::string& station, const StationMessage& message)
{
    if (!m_apply)
        return;
    // The fleet's view is for the page; the store must get the message
    // whatever becomes of it there.
    try {
        m_apply(station, message, now());
    } catch (const std::exception& e) {
        logLine("could not show a message of station \"" + station + "\": " + e.what());
    }
}

// True when the whole wait passed, false as soon as a stop is seen, at once if it was already
// asked for. Each slice also syncs the spool, because nothing is confirmed during an outage.
bool IngestWorker::sleepFor(std::chrono::milliseconds d)
{
    // In slices, so that the watchdog sees the loop alive while it waits.
    const auto until = Clock::now() + d;
    std::unique_lock lock(m_wakeMutex);
    while (!m_stopping) {
        ++m_heartbeat;
        m_inbox.sync();
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        m_wake.wait_for(lock, std::min<Clock::duration>(left, std::chrono::seconds(1)));
    }
    return false;
}

void IngestWorker::fail(const std::string& what, const std::string& reason)
{
    std::lock_guard lock(m_mutex);
    m_counters.databaseOk = false;
    m_counters.lastError = what + ": " + reason;
}

// Makes one attempt and, if it fails, sleeps before returning false, so callers can loop on it
// without a wait of their own and look at m_stopping between attempts.
bool IngestWorker::ensureOpen()
{
    if (m_open)
        return true;
    try {
        m_sink.open();
        m_open = true;
        m_retry = m_options.firstRetry;
        std::lock_guard lock(m_mutex);
        // lastError stays as it is: a connection alone does not prove that writes work, and
        // store() clears it after one does.
        m_counters.databaseOk = true;
        return true;
    } catch (const std::exception& e) {
        fail("could not connect to the database", e.what());
        logLine("could not connect to the database: " + std::string(e.what()) + "; retrying in " + secondsText(m_retry));
        sleepFor(m_retry);
        // With the default options the waits run 1, 2, 4, 8, 16 and then 30 s, as 32 is cut to the
        // longest.
        m_retry = std::min(m_retry * 2, m_options.longestRetry);
        return false;
    }
}

void IngestWorker::housekeeping()
{
    const auto t = Clock::now();
    if (t >= m_nextRetention) {
        m_nextRetention = t + m_options.retentionEvery;
        try {
            m_sink.applyRetention(now());
        } catch (const std::exception& e) {
            logLine("could not apply retention: " + std::string(e.what()));
            // Only a db::Error can say that the connection survived. Any other exception counts as
            // a lost one, so the next ensureOpen() connects again.
            if (const auto* d = dynamic_cast<const db::Error*>(&e); d == nullptr || d->connectionLost)
                m_open = false;
            // Soon again rather than in an hour.
            m_nextRetention = t + std::min(m_options.retentionEvery, std::chrono::milliseconds(60000));
        }
    }
    // m_open is looked at again because a failed retention just above may have cleared it.
    if (m_open && t >= m_nextCompact) {
        m_nextCompact = t + m_options.compactEvery;
        try {
            m_sink.compact();
        } catch (const std::exception& e) {
            logLine("could not compact hours: " + std::string(e.what()));
            if (const auto* d = dynamic_cast<const db::Error*>(&e); d == nullptr || d->connectionLost)
                m_open = false;
        }
    }
}

// Gathers until the batch is full, its age is reached or a stop is asked for; with nothing in hand
// it gives up after one empty wait. raw gets every message taken, batch only those to store, so
// batch may be shorter or even empty.
void IngestWorker::fill(std::vector<SpooledMessage>& raw, std::vector<IngestMessage>& batch, Clock::time_point& started)
{
    for (;;) {
        const bool begun = !raw.empty();
        if (raw.size() >= m_options.batchMessages || m_stopping)
            return;
        std::chrono::milliseconds wait{1000};
        if (begun) {
            const auto left = started + m_options.batchAge - Clock::now();
            if (left <= Clock::duration::zero())
                return;
            // Rounded up: 0.4 ms left would otherwise become a wait of 0 and the loop would spin
            // until the age is reached.
            wait = std::chrono::ceil<std::chrono::milliseconds>(left);
        }
        // Asks only for what still fits: with 600 of 1000 in hand, at most 400.
        std::vector<SpooledMessage> got = m_inbox.take(m_options.batchMessages - raw.size(), wait);
        ++m_heartbeat;
        if (got.empty()) {
            if (!begun)
                return; // an idle second: back to the loop for housekeeping
            continue;
        }
        // The batch's age counts from its first messages; later ones do not extend it.
        if (!begun)
            started = Clock::now();
        std::uint64_t malformed = 0;
        for (SpooledMessage& m : got) {
            const auto parts = splitTopic(m.topic);
            Decoded d = parts ? decode(parts->leaf, m.payload) : Decoded{std::nullopt, "not a station's topic"};
            // Three outcomes: an error is counted as malformed, a message is shown and batched,
            // and a result with neither is passed over silently.
            if (!d.error.empty()) {
                ++malformed;
                const std::string station = parts ? parts->station : m.topic;
                const std::string leaf = parts ? parts->leaf : "";
                if (m_malformedSeen.insert({station, leaf}).second)
                    logLine("malformed \"" + leaf + "\" message from station \"" + station + "\": " + d.error
                        + " (further ones are counted, not logged)");
            } else if (d.message) {
                show(parts->station, *d.message);
                batch.push_back({parts->station, std::move(*d.message), m.receivedUtc});
            }
            // Kept whatever the decoding gave, since run() confirms up to the last seq in raw;
            // skipped messages would otherwise hold their segment back.
            raw.push_back(std::move(m));
        }
        std::lock_guard lock(m_mutex);
        m_counters.received += got.size();
        m_counters.malformed += malformed;
        m_inHand = raw.size();
    }
}

// Without finalFlush it repeats the same batch until it is written or a stop ends the tries. With
// it, one failure is final and returns false, leaving the messages unconfirmed.
bool IngestWorker::store(const std::vector<IngestMessage>& batch, bool finalFlush)
{
    for (;;) {
        ++m_heartbeat;
        // A batch whose messages were all skipped counts as stored, so that the caller confirms
        // them.
        if (batch.empty())
            return true;
        if (!m_open && !finalFlush && !ensureOpen()) {
            if (m_stopping)
                return false;
            continue;
        }
        try {
            // Reached with the sink closed only on a final flush, which opens it here instead of
            // through ensureOpen() so that a failure returns without a wait.
            if (!m_open) {
                m_sink.open();
                m_open = true;
            }
            m_sink.write(batch);
            m_retry = m_options.firstRetry;
            std::lock_guard lock(m_mutex);
            m_counters.stored += batch.size();
            m_counters.databaseOk = true;
            m_counters.lastError.clear();
            return true;
        } catch (const std::exception& e) {
            const auto* dbError = dynamic_cast<const db::Error*>(&e);
            if (dbError == nullptr || dbError->connectionLost)
                m_open = false;
            fail("could not store " + std::to_string(batch.size()) + " messages", e.what());
            if (finalFlush || m_stopping) {
                logLine("could not store " + std::to_string(batch.size()) + " messages: " + e.what()
                    + "; they stay in the spool for the next start");
                return false;
            }
            logLine("could not store " + std::to_string(batch.size()) + " messages: " + e.what() + "; retrying in "
                + secondsText(m_retry));
            if (!sleepFor(m_retry))
                finalFlush = true; // stopped while waiting: one last try
            m_retry = std::min(m_retry * 2, m_options.longestRetry);
        }
    }
}

void IngestWorker::run()
{
    m_nextRetention = Clock::now();
    m_nextCompact = Clock::now() + m_options.compactEvery;
    std::vector<SpooledMessage> raw;
    std::vector<IngestMessage> batch;
    bool stored = true;
    while (!m_stopping) {
        ++m_heartbeat;
        if (!ensureOpen())
            continue;
        housekeeping();
        raw.clear();
        batch.clear();
        Clock::time_point started;
        fill(raw, batch, started);
        if (raw.empty())
            continue;
        stored = store(batch, false);
        if (!stored)
            break;
        // Must follow the store. If the process dies between the two, the batch is replayed and
        // written again; the other way round it would be lost.
        m_inbox.confirm(raw.back().seq);
        std::lock_guard lock(m_mutex);
        m_inHand = 0;
    }
    // After a refused batch the drain must not run: confirming a later seq would also confirm the
    // refused messages before it.
    if (m_abandon || !stored)
        return;
    // The batch in hand went in above; now what the inbox still queues, for
    // as long as the store takes it.
    for (;;) {
        raw = m_inbox.take(m_options.batchMessages, std::chrono::milliseconds(0));
        if (raw.empty() || m_abandon)
            return;
        batch.clear();
        for (SpooledMessage& m : raw) {
            const auto parts = splitTopic(m.topic);
            if (!parts)
                continue;
            Decoded d = decode(parts->leaf, m.payload);
            if (d.message) {
                show(parts->station, *d.message);
                batch.push_back({parts->station, std::move(*d.message), m.receivedUtc});
            }
        }
        // One try for each batch, so a stop does not hang on a store that is away; the first
        // failure leaves the rest in the spool.
        if (!store(batch, true))
            return;
        m_inbox.confirm(raw.back().seq);
    }
}

} // namespace central
