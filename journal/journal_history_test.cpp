/*
 * Checks the backward reader against files written byte by byte in code page 1251 and UTF-8, and
 * the line classifier against a table of layouts. The reader tests go through readAll(), which
 * joins the blocks into one list in file order and checks at each step that reading makes
 * progress. One test runs a real logbook on the same file, to prove that the offsets it lists are
 * places from which the history can go on without a gap or a repeated line.
 */
#include "journal/journal_history.h"

#include "formats/cp1251.h"
#include "journal/logbook.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using journal::JournalHistory;
using journal::LineKind;

namespace {

class JournalHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = (m_dir / "alarm.LOG").string();
    }

    // Binary mode keeps "\r\n" and the byte offsets exactly as given; the temporary stream closes
    // the file at the end of the statement.
    void write(const std::string& bytes) { std::ofstream(m_path, std::ios::binary) << bytes; }

    // Every line before end, reading block by block; each block must bring a line.
    std::vector<std::string> readAll(std::int64_t end = -1, int* blocks = nullptr)
    {
        JournalHistory h(m_path, end);
        std::vector<std::string> all;
        int n = 0;
        while (!h.atBeginning()) {
            std::vector<std::string> older = h.older();
            // An empty result is allowed only together with the beginning of the file, as with an
            // empty file; otherwise a caller could loop without getting further.
            EXPECT_FALSE(older.empty() && !h.atBeginning()) << "an empty block before the beginning";
            if (older.empty())
                break;
            // Blocks come newest first but each is oldest first inside, so inserting every block
            // at the front restores file order.
            all.insert(all.begin(), older.begin(), older.end());
            ++n;
        }
        // A call after the end of reading must stay harmless and bring nothing.
        EXPECT_TRUE(h.older().empty());
        if (blocks)
            *blocks = n;
        return all;
    }

    // Declared before m_dir, which is initialised from it.
    const testing_support::ScratchDir m_scratch;
    const fs::path m_dir = m_scratch.path();
    std::string m_path;
};

TEST_F(JournalHistoryTest, ReadsEveryLineBackwardsInBlocksWhateverTheLineLengths)
{
    std::vector<std::string> expected;
    std::string bytes;
    for (int i = 0; i < 6000; ++i) {
        // Lengths that put block edges anywhere in a line, a CR LF split included.
        std::string line = "05.03.2026 - 07:08:09;;T" + std::to_string(i) + " в норме" + std::string(i % 37, 'x');
        expected.push_back(line);
        bytes += formats::utf8ToCp1251(line).bytes + "\r\n";
    }
    write(bytes);
    int blocks = 0;
    EXPECT_EQ(readAll(-1, &blocks), expected);
    // The file has 334797 bytes, which is 5 full blocks of 65536 and a rest of 7117, so 6 calls
    // are due. More would mean that blocks are read again or in smaller pieces.
    EXPECT_GE(blocks, static_cast<int>(bytes.size() / JournalHistory::kBlockBytes));
    EXPECT_LE(blocks, static_cast<int>(bytes.size() / JournalHistory::kBlockBytes) + 1);

    // Only what lies before a line shown already.
    std::size_t offset = 0;
    for (int i = 0; i < 4321; ++i)
        offset = bytes.find("\r\n", offset) + 2;
    EXPECT_EQ(readAll(static_cast<std::int64_t>(offset)),
        std::vector<std::string>(expected.begin(), expected.begin() + 4321));
}

TEST_F(JournalHistoryTest, LongLinesUtf8LinesAndFilesWithoutLines)
{
    const std::string longLine(3 * JournalHistory::kBlockBytes + 17, 'L');
    // The first call returns the three lines after the long one; the second needs three more
    // blocks before it finds where the long line begins. The last line has no "\n" and must still
    // be returned.
    write("first\r\n" + longLine + "\r\nпо-русски в UTF-8\r\n" + formats::utf8ToCp1251("в норме").bytes + "\r\nlast, no line end");
    EXPECT_EQ(readAll(), (std::vector<std::string>{"first", longLine, "по-русски в UTF-8", "в норме", "last, no line end"}));

    write("");
    EXPECT_TRUE(readAll().empty());

    JournalHistory missing((m_dir / "none.LOG").string(), -1);
    EXPECT_TRUE(missing.older().empty());
    EXPECT_TRUE(missing.atBeginning());
    EXPECT_NE(missing.error().find("none.LOG"), std::string::npos);
}

TEST_F(JournalHistoryTest, ListedLinesKnowWhereTheyBeginInTheFile)
{
    write(formats::utf8ToCp1251("Журнал Started: alarm.LOG\r\n05.03.2026 - 07:08:09; пуск системы\r\n").bytes);
    journal::LogbookConfig c;
    c.filePath = m_dir.string();
    // A list of three lines forces the log to let older ones go, so that the history has something
    // to supply.
    c.maxConsoleMsg = 3;
    journal::CLogbook log(c);
    EXPECT_EQ(log.filePathName(), m_path);
    ASSERT_TRUE(log.Start());
    for (int i = 0; i < 4; ++i)
        log.entry("05.03.2026 - 07:08:1" + std::to_string(i) + ";;Т" + std::to_string(i), ">100.000000 ");
    const journal::CLogbook::Listing l = log.listing();
    // Four entries and one line logged by Start() make five.
    EXPECT_EQ(l.logged, 5u);
    ASSERT_EQ(l.lines.size(), 3u);
    std::ifstream in(m_path, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    for (const auto& line : l.lines) {
        // Offsets count bytes in the file, so the text is compared in code page 1251 and not in
        // UTF-8.
        const std::string onDisk = formats::utf8ToCp1251(line.text).bytes + "\r\n";
        ASSERT_GE(line.fileOffset, 0);
        EXPECT_EQ(file.substr(static_cast<std::size_t>(line.fileOffset), onDisk.size()), onDisk) << line.text;
    }
    // The history before the list: the older runs and the lines the list let go.
    const std::vector<std::string> before = readAll(l.lines.front().fileOffset);
    // Two lines written beforehand, the one from Start() and the first entry, T0; the list itself
    // holds T1 to T3.
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before[3], "05.03.2026 - 07:08:10;;Т0 >100.000000 ");
}

TEST(JournalLineKind, FromTheLineLayout)
{
    // Near misses stand beside the valid forms: an empty name or a missing ")" after "центр:"
    // gives Other, and years of three and five digits move the dash to 9 and 11 without changing
    // the result.
    const struct {
        const char* line;
        LineKind kind;
    } cases[] = {
        {"05.03.2026 - 07:08:09;;T1 >100.000000 ", LineKind::Alarm},
        {"05.03.2026 - 07:08:09;;T1 <0.000000 ", LineKind::Alarm},
        {"05.03.2026 - 07:08:09;*;T1 в норме", LineKind::Normal},
        {"05.03.2026 - 07:08:09; квитирование", LineKind::Acknowledgement},
        {"05.03.2026 - 07:08:09; квитирование (центр: ivanov)", LineKind::Acknowledgement},
        {"05.03.2026 - 07:08:09; квитирование (центр: )", LineKind::Other},
        {"05.03.2026 - 07:08:09; квитирование (центр: ivanov", LineKind::Other},
        {"05.03.2026 - 07:08:09; квитирование ещё", LineKind::Other},
        {"05.03.2026 - 07:08:09; пуск системы", LineKind::Other},
        {"05.03.2026 - 07:08:09; опрос остановлен оператором", LineKind::Stop},
        {"05.03.2026 - 07:08:09;;P1,P2 нет связи с устройством 3", LineKind::LinkLost},
        {"05.03.2026 - 07:08:09;;C3 устройство 3 отвечает исключением 2: недопустимый адрес данных", LineKind::LinkLost},
        {"05.03.2026 - 07:08:09;;P1 устройство 3 пишет не то", LineKind::Alarm},
        {"05.03.2026 - 07:08:09;;P1,P2 связь с устройством 3 восстановлена", LineKind::LinkRestored},
        {"05.03.2026 - 07:08:09;;связь >1.000000 ", LineKind::Alarm}, // a channel coded like a word of the link lines
        {"05.03.987 - 07:08:09;;T1 >1.000000 ", LineKind::Alarm},
        {"05.03.12026 - 07:08:09;*;T1 в норме", LineKind::Normal},
        {"Журнал Started: alarm.LOG", LineKind::Other},
        {"05.03.2026 - 07:08", LineKind::Other},
        {"", LineKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(journal::journalLineKind(c.line), c.kind) << c.line;
}

} // namespace
