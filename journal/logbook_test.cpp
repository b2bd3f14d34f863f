/*
 * Runs the journal against real files in a scratch folder and compares three views of the same
 * entries: the raw bytes on disk, the list and the counters. The fixture supplies a configuration
 * aimed at that folder and reads the file back. Besides plain logging, the tests cover a missing
 * folder, racing threads, a file that accepts no bytes and a symbolic link in the file's place.
 */
#include "journal/logbook.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <sys/resource.h>

using journal::CLogbook;
using journal::LogbookConfig;

namespace {

class LogbookTest : public ::testing::Test {
protected:
    LogbookConfig config() const
    {
        LogbookConfig c;
        c.filePath = m_dir.string();
        return c;
    }
    // Binary mode keeps each CR LF as written. A file that does not exist reads as an empty
    // string.
    std::string fileBytes() const
    {
        std::ifstream in(m_dir / "alarm.LOG", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Splits at CR LF and marks an unfinished tail, so a cut line cannot pass for a whole one:
    // "a\r\nb" gives "a" and "b<no CR LF>".
    std::vector<std::string> fileLines() const
    {
        std::vector<std::string> out;
        const std::string bytes = fileBytes();
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            const std::size_t end = bytes.find("\r\n", pos);
            if (end == std::string::npos) {
                out.push_back(bytes.substr(pos) + "<no CR LF>");
                break;
            }
            out.push_back(bytes.substr(pos, end - pos));
            pos = end + 2;
        }
        return out;
    }

    // Declared before m_dir, which is initialised from it; members are built in the order of
    // declaration.
    const testing_support::ScratchDir m_scratch;
    const std::filesystem::path m_dir = m_scratch.path();
};

// "Журнал" in code page 1251, by hand.
const std::string kJournalCp1251 = "\xC6\xF3\xF0\xED\xE0\xEB";

} // namespace

TEST_F(LogbookTest, FirstStartCreatesTheFileWithTheStartLine)
{
    CLogbook log(config());
    EXPECT_EQ(log.state(), CLogbook::State::NotLogging);
    ASSERT_TRUE(log.Start());
    // The file holds the caption in code page 1251, while the list below keeps it in UTF-8.
    EXPECT_EQ(fileBytes(), kJournalCp1251 + " Started: alarm.LOG\r\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Журнал Started: alarm.LOG"});

    // A second Start changes nothing.
    EXPECT_TRUE(log.Start());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(fileBytes(), kJournalCp1251 + " Started: alarm.LOG\r\n");
}

TEST_F(LogbookTest, EntriesBeforeStartAreCountedNotLogged)
{
    CLogbook log(config());
    log.entry("a", "b");
    EXPECT_EQ(log.counters().notLogged, 1u);
    // Constructing the journal creates no file; only Start does.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "alarm.LOG"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LogbookTest, ANewJournalAppendsToTheExistingFile)
{
    {
        // The inner scope destroys this journal, which closes its file before the second one opens
        // it.
        CLogbook log(config());
        log.Start();
        log.entry("x;", "first");
    }
    CLogbook log(config());
    log.Start();
    // With an empty identifier the separator is left out too, so the line is the bare message.
    log.ClientID("");
    log.LogMessage("message alone");
    EXPECT_EQ(fileLines(), (std::vector<std::string>{kJournalCp1251 + " Started: alarm.LOG", "x; first",
                               kJournalCp1251 + " Started: alarm.LOG", "message alone"}));
    // The list of the new journal starts afresh.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(LogbookTest, ListKeepsTheNewest100FileKeepsAll)
{
    CLogbook log(config());
    int changes = 0;
    // Set before Start, so the start line counts as a change as well: 1 + 150 = 151.
    log.setListChanged([&] { ++changes; });
    log.Start();
    for (int i = 1; i <= 150; ++i)
        log.entry("id" + std::to_string(i), "m");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 100u);
    // Of 151 lines the oldest 51 are gone: the start line and id1 to id50.
    EXPECT_EQ(lines.front(), "id51 m");
    EXPECT_EQ(lines.back(), "id150 m");
    const auto file = fileLines();
    ASSERT_EQ(file.size(), 151u);
    // The start line is at index 0, so index i holds entry i.
    EXPECT_EQ(file[1], "id1 m");
    EXPECT_EQ(file[150], "id150 m");
    EXPECT_EQ(changes, 151);
    EXPECT_EQ(log.counters().logged, 151u);
}

TEST_F(LogbookTest, WriteStatusLeavesNoLine)
{
    CLogbook log(config());
    log.Start();
    int changes = 0;
    // Set after Start, so any change counted here would come from WriteStatus.
    log.setListChanged([&] { ++changes; });
    log.WriteStatus();
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(fileLines().size(), 1u);
    EXPECT_EQ(log.counters().ignored, 1u);
    EXPECT_EQ(changes, 0);
}

TEST_F(LogbookTest, UnopenableFileLogsNothingAndIsNotRetried)
{
    LogbookConfig c = config();
    // The folder does not exist, and opening with O_CREAT makes a file but no folders, so the open
    // fails.
    c.filePath = (m_dir / "missing").string();
    CLogbook log(c);
    EXPECT_FALSE(log.Start());
    EXPECT_EQ(log.state(), CLogbook::State::Error);
    EXPECT_FALSE(log.errorText().empty());

    // From here on an open would succeed, which shows that the second Start does not try one.
    std::filesystem::create_directory(m_dir / "missing");
    EXPECT_FALSE(log.Start());
    log.entry("a", "b");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "missing" / "alarm.LOG"));
    EXPECT_EQ(log.counters().notLogged, 1u);
}

TEST_F(LogbookTest, ConcurrentStartsStartOnceAndEntriesNeverInterleave)
{
    CLogbook log(config());
    constexpr int kThreads = 4;
    constexpr int kEntries = 200;
    // Holds the threads back until all are created, so that their Start calls come as close
    // together as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            EXPECT_TRUE(log.Start());
            // Identifier and message are the same text, such as "t2#17 t2#17", so a line mixed
            // from two entries would show two different halves.
            for (int i = 0; i < kEntries; ++i)
                log.entry("t" + std::to_string(t) + "#" + std::to_string(i), "t" + std::to_string(t) + "#" + std::to_string(i));
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();

    const auto file = fileLines();
    // One start line, however many threads called Start, and 4 * 200 entries: 801.
    ASSERT_EQ(file.size(), 1u + kThreads * kEntries);
    EXPECT_EQ(file[0], kJournalCp1251 + " Started: alarm.LOG");
    for (std::size_t i = 1; i < file.size(); ++i) {
        // Neither half contains a blank, so the first one found is the separator.
        const std::size_t blank = file[i].find(' ');
        ASSERT_NE(blank, std::string::npos) << file[i];
        EXPECT_EQ(file[i].substr(0, blank), file[i].substr(blank + 1)) << file[i];
    }
}

// A journal file that takes no more bytes (a full disk): the lines still reach
// the list, and each one that missed the file is counted.
TEST_F(LogbookTest, LinesThatMissTheFileStillReachTheListAndAreCounted)
{
    // Every write to the file fails as on a full disk: a file size limit of
    // nothing (the journal opens no link, so /dev/full cannot stand in for it).
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit none = oldLimit;
    // Only the soft limit drops, so the old value can be restored without privileges. SIGXFSZ is
    // ignored because by default it would end the process; ignored, the write just returns an
    // error.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    CLogbook log(config());
    // Start still succeeds: creating an empty file writes no bytes, and a failed start line does
    // not change the state.
    ASSERT_TRUE(log.Start());
    log.entry("05.03.2026 - 07:08:09;", "пуск системы");
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    // Limit and signal handling belong to the whole process, so both are put back before the
    // checks and do not affect later tests.
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Журнал Started: alarm.LOG", "05.03.2026 - 07:08:09; пуск системы"}));
    // The start line and the entry each missed the file.
    EXPECT_EQ(log.counters().fileErrors, 2u);
    EXPECT_EQ(log.state(), CLogbook::State::Logging);
}

TEST_F(LogbookTest, ALinkAtTheJournalsNameIsRefusedAndItsTargetKept)
{
    const std::filesystem::path target = m_dir / "elsewhere";
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // journal starts.
    std::ofstream(target) << "not the journal\n";
    std::filesystem::create_symlink(target, m_dir / "alarm.LOG");
    CLogbook log(config());
    EXPECT_FALSE(log.Start());
    EXPECT_NE(log.errorText().find("alarm.LOG\" не открыт: на месте файла символьная ссылка"), std::string::npos)
        << log.errorText();
    // Dropped, as the refused open left the journal in the error state; the target must still hold
    // just its own text.
    log.entry("05.03.2026 - 07:08:09;", "пуск системы");
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the journal\n");
}
