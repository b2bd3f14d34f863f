#include "publish/backfill_planner.h"

#include "formats/day_file.h"

#include <algorithm>
#include <span>

namespace publish {

namespace {

constexpr std::int64_t kSlotsPerRead = 256;
constexpr std::size_t kJournalBytesPerRead = 64 * 1024;

bool allMarkers(std::span<const float> values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return v == formats::kNoValueMarker; });
}

} // namespace

BackfillPlanner::BackfillPlanner(const std::filesystem::path& dir, const std::filesystem::path& journalPath,
    std::vector<ArchivedColumn> columns, int tPeriod, LiveFeed feed, BackfillProgress& progress)
    : m_columns(std::move(columns))
    , m_tPeriod(tPeriod)
    , m_reader(dir, static_cast<int>(m_columns.size()), tPeriod)
    , m_journalPath(journalPath)
    , m_feed(feed)
    , m_progress(progress)
{
}

void BackfillPlanner::restart(const ForwardState& acked)
{
    m_valuesSent = acked.values;
    if (!m_valuesSent) {
        // Nothing acknowledged ever: the first slot of this program is where
        // the values begin, also when the queue has dropped it.
        std::lock_guard lock(m_feed.mutex);
        if (m_feed.firstWritten)
            m_valuesSent = *m_feed.firstWritten - 1;
    }
    m_journalSent = acked.journal;
    if (m_journalSent && m_journalSent > fileLength(m_journalPath).value_or(0))
        m_journalSent = 0; // the journal file was replaced
    else if (m_journalSent)
        m_journalSent = lineStartFrom(m_journalPath, *m_journalSent); // never the tail of a line as a line
    m_valuesFrom = m_valuesTo = 0;
    m_journalFrom = m_journalTo = 0;
}

bool BackfillPlanner::pass(MessageSink& sink, std::chrono::steady_clock::time_point now)
{
    // The caller's loop wakes early on acknowledgements: the back-fill keeps
    // its pace by the clock, one batch per kBatchPause.
    m_budget = now >= m_nextBatch ? kPerBatch : 0;
    const int before = m_budget;
    const bool values = sendValues(sink);
    m_budget = now >= m_nextBatch ? kPerBatch : 0;
    const bool journal = sendJournal(sink);
    // The batches keep to a grid kBatchPause apart, so that a pass a little
    // late does not stretch every pause after it; after a longer wait the
    // grid starts again from now rather than sending the missed batches at once.
    if (before != 0 && (values || journal))
        m_nextBatch = now - m_nextBatch < kBatchPause ? m_nextBatch + kBatchPause : now + kBatchPause;
    return values || journal;
}

bool BackfillPlanner::sendValues(MessageSink& sink)
{
    while (sink.room()) {
        if (m_valuesFrom < m_valuesTo) {
            if (m_budget == 0)
                return true;
            backfillValues(sink);
            // Gone through, sent or not (a day without its file): what the
            // range covered is not looked for again on this connection.
            if (m_valuesFrom >= m_valuesTo && (!m_valuesSent || *m_valuesSent < m_valuesLast))
                m_valuesSent = m_valuesLast;
            continue;
        }
        LiveSlot live;
        {
            std::lock_guard lock(m_feed.mutex);
            if (m_feed.slotQueue.empty()) {
                if (m_valuesSent && m_feed.lastWritten && *m_feed.lastWritten > *m_valuesSent) {
                    beginValuesBackfill(nextKey(*m_valuesSent, m_tPeriod), *m_feed.lastWritten);
                    continue;
                }
                return false;
            }
            const SlotKey front = m_feed.slotQueue.front().key;
            if (m_valuesSent && front > nextKey(*m_valuesSent, m_tPeriod)) {
                beginValuesBackfill(nextKey(*m_valuesSent, m_tPeriod), previousKey(front, m_tPeriod));
                continue;
            }
            live = std::move(m_feed.slotQueue.front());
            m_feed.slotQueue.pop_front();
        }
        const archive::CivilDate date = keyDate(live.key);
        const std::int64_t slot = keySlot(live.key);
        if (!sink.sendValues(
                valuesPayload(m_columns, date, slot, m_tPeriod, live.values, slotUtc(date, slot, m_tPeriod, live.utcOffset)),
                live.key))
            return false;
        m_valuesSent = live.key;
    }
    return true;
}

void BackfillPlanner::beginValuesBackfill(SlotKey from, SlotKey last)
{
    const SlotKey to = nextKey(last, m_tPeriod);
    m_valuesFrom = from;
    m_valuesTo = to;
    m_valuesLast = last;
    m_progress.done = 0;
    m_progress.total = slotsBetween(from, to);
}

// The slots of day files in [from, to): keys past a day's last slot are none.
std::int64_t BackfillPlanner::slotsBetween(SlotKey from, SlotKey to) const
{
    const std::int64_t perFile = formats::slotsPerFile(m_tPeriod);
    std::int64_t n = 0;
    while (from < to) {
        const SlotKey dayStart = from / formats::kMaxDaySlots * formats::kMaxDaySlots;
        n += std::max<std::int64_t>(0, std::min(dayStart + perFile, to) - from);
        from = dayStart + formats::kMaxDaySlots;
    }
    return n;
}

// Sends slots of the back-fill from the day files, within the batch's budget.
void BackfillPlanner::backfillValues(MessageSink& sink)
{
    const SlotKey dayStart = m_valuesFrom / formats::kMaxDaySlots * formats::kMaxDaySlots;
    const SlotKey dayEnd = std::min(dayStart + formats::slotsPerFile(m_tPeriod), m_valuesTo);
    const SlotKey nextDay = std::min(dayStart + formats::kMaxDaySlots, m_valuesTo);
    if (m_valuesFrom >= dayEnd) {
        m_valuesFrom = nextDay;
        return;
    }
    const archive::CivilDate date = keyDate(m_valuesFrom);
    const std::int64_t first = keySlot(m_valuesFrom);
    const std::int64_t got =
        m_reader.read(date, first, std::min(kSlotsPerRead, dayEnd - m_valuesFrom), m_backfillValues);
    if (got == 0) {
        // No file of that day (or not that day's): nothing to send for it.
        m_progress.done += dayEnd - m_valuesFrom;
        m_valuesFrom = nextDay;
        return;
    }
    const std::size_t columns = m_columns.size();
    for (std::int64_t i = 0; i < got; ++i) {
        const std::span<const float> slot(m_backfillValues.data() + static_cast<std::size_t>(i) * columns, columns);
        const SlotKey key = m_valuesFrom;
        // A slot no pass of the writer reached (the station was not
        // recording) carries nothing.
        if (!allMarkers(slot)) {
            if (m_budget == 0 || !sink.room())
                return;
            const std::int64_t utc = slotUtc(date, first + i, m_tPeriod, std::nullopt);
            if (!sink.sendValues(valuesPayload(m_columns, date, first + i, m_tPeriod, slot, utc), key))
                return;
            --m_budget;
            ++m_progress.slotsSent;
        }
        m_valuesSent = key;
        m_valuesFrom = key + 1;
        ++m_progress.done;
    }
}

bool BackfillPlanner::sendJournal(MessageSink& sink)
{
    while (sink.room()) {
        if (m_journalFrom < m_journalTo) {
            if (m_budget == 0)
                return true;
            backfillJournal(sink);
            // The file held fewer whole lines than the journal reported (it
            // was cut or replaced): nothing more to send until it grows.
            if (m_journalFrom >= m_journalTo && (!m_journalSent || *m_journalSent < m_journalTo))
                m_journalSent = m_journalTo;
            continue;
        }
        LiveLine live;
        {
            std::lock_guard lock(m_feed.mutex);
            if (m_feed.lineQueue.empty()) {
                if (m_journalSent && m_feed.journalEnd && *m_feed.journalEnd > *m_journalSent) {
                    m_journalFrom = *m_journalSent;
                    m_journalTo = *m_feed.journalEnd;
                    continue;
                }
                return false;
            }
            const LiveLine& front = m_feed.lineQueue.front();
            if (front.end && m_journalSent && front.start > *m_journalSent) {
                m_journalFrom = *m_journalSent;
                m_journalTo = front.start;
                continue;
            }
            live = std::move(m_feed.lineQueue.front());
            m_feed.lineQueue.pop_front();
        }
        if (live.end && m_journalSent && *live.end <= *m_journalSent)
            continue; // sent already
        if (!sink.sendLine(alarmPayload(parseJournalLine(live.text, live.utcOffset)), live.end))
            return false;
        if (live.end)
            m_journalSent = *live.end;
    }
    return true;
}

void BackfillPlanner::backfillJournal(MessageSink& sink)
{
    const std::vector<FileLine> lines =
        readJournalLines(m_journalPath, m_journalFrom, m_journalTo, kJournalBytesPerRead);
    if (lines.empty()) {
        m_journalFrom = m_journalTo; // not there (or no whole line): nothing to send
        return;
    }
    for (const FileLine& l : lines) {
        if (m_budget == 0 || !sink.room())
            return;
        if (!sink.sendLine(alarmPayload(parseJournalLine(l.text)), l.end))
            return;
        --m_budget;
        ++m_progress.linesSent;
        m_journalSent = l.end;
        m_journalFrom = l.end;
    }
}

} // namespace publish
