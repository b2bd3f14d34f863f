// The back-fill planner without a broker: small day files and journal files
// in a temporary folder, a sink that records what would go to the broker.
#include "publish/backfill_planner.h"

#include "formats/day_file.h"
#include "formats/day_file_io.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace publish {
namespace {

constexpr int kPeriod = 30; // slots 0 … 2880 a day
constexpr archive::CivilDate kNewYearsEve{2026, 12, 31};
constexpr archive::CivilDate kNewYear{2027, 1, 1};
constexpr archive::CivilDate kEveBefore{2026, 12, 30};

struct Slot {
    archive::CivilDate date;
    std::int64_t slot = 0;
    SlotKey key() const { return slotKey(date, slot); }
};

// What the writer put in a slot: distinct for every slot and column.
std::vector<float> slotValues(SlotKey key)
{
    return {static_cast<float>(key % 100000) + 0.5f, -static_cast<float>(key % 977)};
}

struct Sent {
    bool values = false;
    std::optional<std::int64_t> position; // slot key or journal offset
    json payload;
};

class RecordingSink final : public MessageSink {
public:
    std::size_t capacity = 1u << 20;
    std::vector<Sent> sent;

    bool room() const override { return sent.size() < capacity; }
    bool sendValues(const std::string& payload, SlotKey key) override
    {
        sent.push_back({true, key, json::parse(payload)});
        return true;
    }
    bool sendLine(const std::string& payload, std::optional<std::uint64_t> end) override
    {
        sent.push_back({false, end ? std::optional<std::int64_t>(static_cast<std::int64_t>(*end)) : std::nullopt,
            json::parse(payload)});
        return true;
    }

    std::vector<SlotKey> valueKeys() const
    {
        std::vector<SlotKey> keys;
        for (const Sent& s : sent)
            if (s.values)
                keys.push_back(*s.position);
        return keys;
    }
    std::vector<std::string> lineTexts() const
    {
        std::vector<std::string> texts;
        for (const Sent& s : sent)
            if (!s.values)
                texts.push_back(s.payload["text"]);
        return texts;
    }
};

class BackfillPlannerTest : public ::testing::Test {
protected:
    // Day files holding values in the given slots and markers in every other.
    void writeDayFiles(const std::vector<Slot>& slots)
    {
        std::map<std::string, std::vector<Slot>> byFile;
        for (const Slot& s : slots)
            byFile[formats::dayFileName(s.date.day, s.date.month)].push_back(s);
        for (const auto& [name, inFile] : byFile) {
            const archive::CivilDate d = inFile.front().date;
            formats::SystemTime created;
            created.year = static_cast<std::uint16_t>(d.year);
            created.month = static_cast<std::uint16_t>(d.month);
            created.day = static_cast<std::uint16_t>(d.day);
            const std::vector<formats::ArchiveDescriptor> descriptors(2);
            const std::string path = (m_folder / name).string();
            ASSERT_TRUE(formats::createDayFile(path, created, descriptors, kPeriod).ok());
            formats::DayFileOpen open = formats::openDayFile(path, formats::DayFile::Mode::Write);
            ASSERT_TRUE(open.ok());
            for (const Slot& s : inFile)
                ASSERT_TRUE(formats::writeSlot(open.file, 2, s.slot, slotValues(s.key()), nullptr));
        }
    }

    // Lines of "alarm.LOG"; returns the offset after each.
    std::vector<std::uint64_t> writeJournal(const std::vector<std::string>& lines, const std::string& unfinished = {})
    {
        std::ofstream f(m_folder / "alarm.LOG", std::ios::binary);
        std::vector<std::uint64_t> ends;
        std::uint64_t at = 0;
        for (const std::string& l : lines) {
            f << l << "\r\n";
            at += l.size() + 2;
            ends.push_back(at);
        }
        f << unfinished;
        return ends;
    }

    void queueSlot(const Slot& s)
    {
        m_slots.push_back({s.key(), slotValues(s.key()), std::nullopt});
        if (!m_firstWritten)
            m_firstWritten = s.key();
        m_lastWritten = s.key();
    }

    BackfillPlanner makePlanner()
    {
        return BackfillPlanner(m_folder, m_folder / "alarm.LOG", {{0, "P1"}, {2, "P2"}}, kPeriod,
            LiveFeed{m_mutex, m_slots, m_lines, m_firstWritten, m_lastWritten, m_journalEnd}, m_progress);
    }

    // Passes a batch apart until nothing more waits.
    void drain(BackfillPlanner& planner, RecordingSink& sink)
    {
        for (int i = 0; i < 1000 && planner.pass(sink, m_now); ++i)
            m_now += BackfillPlanner::kBatchPause;
    }

    testing_support::ScratchDir m_dir;
    fs::path m_folder = m_dir.path(); // the working folder of the station under test
    std::mutex m_mutex;
    std::deque<LiveSlot> m_slots;
    std::deque<LiveLine> m_lines;
    std::optional<SlotKey> m_firstWritten;
    std::optional<SlotKey> m_lastWritten;
    std::optional<std::uint64_t> m_journalEnd;
    BackfillProgress m_progress;
    std::chrono::steady_clock::time_point m_now{1h};
};

std::vector<Slot> daySlots(const archive::CivilDate& date, std::int64_t from, std::int64_t to)
{
    std::vector<Slot> out;
    for (std::int64_t s = from; s <= to; ++s)
        out.push_back({date, s});
    return out;
}

std::vector<Slot> operator+(std::vector<Slot> a, const std::vector<Slot>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct GapCase {
    const char* name;
    std::optional<Slot> acked;       // the forward store's last slot
    std::vector<Slot> inFiles;       // slots the day files hold values for
    std::vector<Slot> live;          // what is still in the live queue
    std::optional<Slot> firstWritten; // when the queue dropped the first slots of the run
    std::optional<Slot> lastWritten;  // when the queue dropped its newest slots
    std::vector<Slot> expected;      // what goes to the broker, in order
};

TEST_F(BackfillPlannerTest, ValuesMissedAreSentFromTheDayFilesOldestFirstThenTheLiveOnes)
{
    const archive::CivilDate today{2026, 6, 15};
    const GapCase cases[] = {
        {"nothing missed", Slot{today, 99}, daySlots(today, 90, 102), daySlots(today, 100, 102), {}, {},
            daySlots(today, 100, 102)},
        // 105 and 106 hold markers only: the station was not recording then.
        {"gap within today", Slot{today, 99}, daySlots(today, 100, 104) + daySlots(today, 107, 111),
            daySlots(today, 110, 111), {}, {}, daySlots(today, 100, 104) + daySlots(today, 107, 111)},
        {"gap across midnight", Slot{kNewYearsEve, 2877}, daySlots(kNewYearsEve, 2870, 2880) + daySlots(kNewYear, 0, 3),
            daySlots(kNewYear, 3, 3), {}, {}, daySlots(kNewYearsEve, 2878, 2880) + daySlots(kNewYear, 0, 3)},
        {"a day without its file", Slot{kEveBefore, 2880}, daySlots(kNewYear, 0, 2), daySlots(kNewYear, 2, 2), {}, {},
            daySlots(kNewYear, 0, 2)},
        {"never acknowledged, first slots dropped", std::nullopt, daySlots(today, 40, 51), daySlots(today, 50, 51),
            Slot{today, 48}, {}, daySlots(today, 48, 51)},
        {"the whole queue dropped", Slot{today, 99}, daySlots(today, 95, 103), {}, {}, Slot{today, 103},
            daySlots(today, 100, 103)},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_folder = m_dir.path() / c.name;
        fs::create_directory(m_folder);
        m_slots.clear();
        m_firstWritten = m_lastWritten = std::nullopt;
        m_progress.slotsSent = 0;
        m_progress.done = m_progress.total = 0;
        writeDayFiles(c.inFiles);
        for (const Slot& s : c.live)
            queueSlot(s);
        if (c.firstWritten)
            m_firstWritten = c.firstWritten->key();
        if (c.lastWritten)
            m_lastWritten = c.lastWritten->key();

        BackfillPlanner planner = makePlanner();
        planner.restart({c.acked ? std::optional<SlotKey>(c.acked->key()) : std::nullopt, 0});
        RecordingSink sink;
        drain(planner, sink);

        std::vector<SlotKey> expected;
        for (const Slot& s : c.expected)
            expected.push_back(s.key());
        EXPECT_EQ(sink.valueKeys(), expected);
        for (const Sent& s : sink.sent) {
            const std::vector<float> written = slotValues(*s.position);
            ASSERT_EQ(s.payload["values"].size(), 2u);
            const archive::CivilDate date = keyDate(*s.position);
            char day[16];
            std::snprintf(day, sizeof day, "%04d-%02d-%02d", date.year, date.month, date.day);
            EXPECT_EQ(s.payload["time"].get<std::string>().substr(0, 10), day);
            EXPECT_EQ(s.payload["slot"], keySlot(*s.position));
            EXPECT_EQ(s.payload["values"][0]["value"].get<float>(), written[0]);
            EXPECT_EQ(s.payload["values"][1]["value"].get<float>(), written[1]);
        }
        EXPECT_EQ(m_progress.slotsSent, c.expected.size() - c.live.size());
        EXPECT_EQ(m_progress.done, m_progress.total);
    }
}

// A slot the broker acknowledged is not sent again after a reconnect; one it
// was handed but did not acknowledge is sent again, from the day file, once.
TEST_F(BackfillPlannerTest, AfterAReconnectOnlyWhatTheBrokerDidNotAcknowledgeIsSentAgain)
{
    const archive::CivilDate today{2027, 2, 28};
    writeDayFiles(daySlots(today, 0, 6));
    for (const Slot& s : daySlots(today, 0, 4))
        queueSlot(s);
    BackfillPlanner planner = makePlanner();
    planner.restart({});
    RecordingSink first;
    drain(planner, first);
    ASSERT_EQ(first.valueKeys().size(), 5u);

    // The connection dropped with slots 3 and 4 in flight; 5 and 6 came meanwhile.
    for (const Slot& s : daySlots(today, 5, 6))
        queueSlot(s);
    planner.restart({Slot{today, 2}.key(), 0});
    RecordingSink second;
    drain(planner, second);
    std::vector<SlotKey> expected;
    for (const Slot& s : daySlots(today, 3, 6))
        expected.push_back(s.key());
    EXPECT_EQ(second.valueKeys(), expected);
    EXPECT_EQ(m_progress.slotsSent, 2u);
}

TEST_F(BackfillPlannerTest, BackfillKeepsItsPaceByTheClockAndStopsWhenTheSinkIsFull)
{
    const archive::CivilDate today{2026, 3, 1};
    const int n = 2 * BackfillPlanner::kPerBatch + 5;
    writeDayFiles(daySlots(today, 1, n));
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i)
        lines.push_back("01.03.2026 - 00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ";P1;line");
    const std::vector<std::uint64_t> ends = writeJournal(lines);
    m_lastWritten = Slot{today, n}.key();
    m_journalEnd = ends.back();
    BackfillPlanner planner = makePlanner();
    planner.restart({Slot{today, 0}.key(), 0});

    auto counts = [](const RecordingSink& sink) {
        return std::pair{sink.valueKeys().size(), sink.lineTexts().size()};
    };
    const auto batch = static_cast<std::size_t>(BackfillPlanner::kPerBatch);
    RecordingSink sink;
    EXPECT_TRUE(planner.pass(sink, m_now));
    EXPECT_EQ(counts(sink), std::pair(batch, batch));
    // Woken early (an acknowledgement came): nothing more until the pause is over.
    EXPECT_TRUE(planner.pass(sink, m_now + BackfillPlanner::kBatchPause - 1ms));
    EXPECT_EQ(counts(sink), std::pair(batch, batch));
    EXPECT_TRUE(planner.pass(sink, m_now + BackfillPlanner::kBatchPause));
    EXPECT_EQ(counts(sink), std::pair(2 * batch, 2 * batch));

    // A full sink takes nothing, whatever the clock says; the rest follows when it has room.
    sink.capacity = sink.sent.size();
    EXPECT_TRUE(planner.pass(sink, m_now + 10 * BackfillPlanner::kBatchPause));
    EXPECT_EQ(counts(sink), std::pair(2 * batch, 2 * batch));
    sink.capacity = 1u << 20;
    EXPECT_FALSE(planner.pass(sink, m_now + 11 * BackfillPlanner::kBatchPause));
    EXPECT_EQ(counts(sink), std::pair(std::size_t(n), std::size_t(n)));
    EXPECT_EQ(sink.lineTexts(), lines);
}

struct JournalCase {
    const char* name;
    int acked;                  // lines of the file the broker has: its offset is after that many
    std::vector<int> live;      // lines still queued (1-based); 0 is a line that missed the file
    std::vector<int> expected;  // the lines that go to the broker, in order
};

TEST_F(BackfillPlannerTest, JournalLinesMissedAreReadFromTheFileAndNoneIsSentTwice)
{
    const std::vector<std::string> lines = {"05.03.2026 - 07:08:01;P1;one", "05.03.2026 - 07:08:02;P1;two",
        "05.03.2026 - 07:08:03;P1;three", "05.03.2026 - 07:08:04;P1;four"};
    const std::string missed = "05.03.2026 - 07:08:05;P2;not in the file";
    const JournalCase cases[] = {
        {"nothing missed", 2, {3, 4}, {3, 4}},
        {"the tail of the file", 1, {}, {2, 3, 4}},
        {"a gap before the queue", 1, {4, 0}, {2, 3, 4, 0}},
        {"queued lines the broker has", 3, {2, 3, 4}, {4}},
        // A state file past the end of the journal: the journal was replaced.
        {"a new journal file", 9, {}, {1, 2, 3, 4}},
    };
    for (const JournalCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_folder = m_dir.path() / c.name;
        fs::create_directory(m_folder);
        // A line is still being written after the last one the journal reported.
        const std::vector<std::uint64_t> ends = writeJournal(lines, "05.03.2026 - 07:0");
        auto endOf = [&](int line) { return line == 0 ? 0 : ends[static_cast<std::size_t>(line - 1)]; };
        m_lines.clear();
        for (const int l : c.live) {
            if (l == 0)
                m_lines.push_back({missed, 0, std::nullopt, std::nullopt});
            else
                m_lines.push_back({lines[static_cast<std::size_t>(l - 1)], endOf(l - 1), endOf(l), std::nullopt});
        }
        m_journalEnd = ends.back();
        BackfillPlanner planner = makePlanner();
        planner.restart({std::nullopt, c.acked <= 4 ? endOf(c.acked) : ends.back() + 100});
        RecordingSink sink;
        drain(planner, sink);

        std::vector<std::string> expected;
        for (const int l : c.expected)
            expected.push_back(l == 0 ? missed : lines[static_cast<std::size_t>(l - 1)]);
        EXPECT_EQ(sink.lineTexts(), expected);
        for (std::size_t i = 0; i < sink.sent.size(); ++i) {
            const int l = c.expected[i];
            EXPECT_EQ(sink.sent[i].position, l == 0 ? std::nullopt : std::optional<std::int64_t>(endOf(l)));
        }
    }
}

// A sink that stops a planner looping on one range: room() turns false after
// many calls, and the test sees how many there were.
class CountingSink final : public MessageSink {
public:
    RecordingSink inner;
    mutable int roomCalls = 0;
    bool room() const override { return ++roomCalls < 10'000 && inner.room(); }
    bool sendValues(const std::string& payload, SlotKey key) override { return inner.sendValues(payload, key); }
    bool sendLine(const std::string& payload, std::optional<std::uint64_t> end) override
    {
        return inner.sendLine(payload, end);
    }
};

TEST_F(BackfillPlannerTest, NothingLeftToReadBackEndsThePassUntilTheFilesGrow)
{
    const archive::CivilDate today{2026, 3, 1};
    writeDayFiles(daySlots(today, 1, 3));
    const std::vector<std::uint64_t> ends = writeJournal({"01.03.2026 - 00:00:01;P1;a", "01.03.2026 - 00:00:02;P1;b"});
    // The journal reported more than the file now holds (cut or replaced),
    // and the writer slots of a day whose file is gone.
    m_journalEnd = ends.back() + 500;
    m_lastWritten = Slot{{2026, 3, 3}, 40}.key();
    BackfillPlanner planner = makePlanner();
    planner.restart({Slot{today, 0}.key(), 0});
    CountingSink sink;
    for (int i = 0; i < 3; ++i) {
        sink.roomCalls = 0;
        planner.pass(sink, m_now);
        m_now += BackfillPlanner::kBatchPause;
        EXPECT_LT(sink.roomCalls, 100) << "pass " << i;
    }
    EXPECT_EQ(sink.inner.valueKeys(), (std::vector<SlotKey>{Slot{today, 1}.key(), Slot{today, 2}.key(), Slot{today, 3}.key()}));
    EXPECT_EQ(sink.inner.lineTexts(), (std::vector<std::string>{"01.03.2026 - 00:00:01;P1;a", "01.03.2026 - 00:00:02;P1;b"}));

    // The journal grows past what it reported: the new line goes.
    {
        std::ofstream f(m_folder / "alarm.LOG", std::ios::binary | std::ios::app);
        f << std::string(500, 'x') << "\r\n01.03.2026 - 00:00:03;P1;c\r\n";
    }
    m_journalEnd = fileLength(m_folder / "alarm.LOG");
    sink.roomCalls = 0;
    drain(planner, sink.inner);
    EXPECT_EQ(sink.inner.lineTexts().back(), "01.03.2026 - 00:00:03;P1;c");
}

TEST_F(BackfillPlannerTest, AnAcknowledgedOffsetInsideALineSendsFromTheNextLine)
{
    const std::vector<std::string> lines = {"01.03.2026 - 00:00:01;P1;a", "01.03.2026 - 00:00:02;P1;b >5",
        "01.03.2026 - 00:00:03;P1;c"};
    const std::vector<std::uint64_t> ends = writeJournal(lines);
    m_journalEnd = ends.back();
    BackfillPlanner planner = makePlanner();
    planner.restart({std::nullopt, ends[0] + 3}); // inside "b"
    RecordingSink sink;
    drain(planner, sink);
    EXPECT_EQ(sink.lineTexts(), std::vector<std::string>{lines[2]});
}

} // namespace
} // namespace publish
