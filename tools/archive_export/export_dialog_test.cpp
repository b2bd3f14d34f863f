/*
 * Drives the dialog through its buttons without showing it, and checks the label, the bar, the
 * messages and the files written. The fixture replaces both outside contacts of the dialog: file
 * choices come from a prepared list, and messages are recorded instead of shown. Each test writes
 * small day files into a scratch folder, queues its choices, opens the dialog and clicks. The
 * exports themselves are real, so their output appears beside the day file.
 */
#include "tools/archive_export/export_dialog.h"
#include "testing/scratch_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A day file of one column and `count` count, every value the no-value marker.
std::string unwrittenDayFile(int count)
{
    // The lengths are given explicitly because the bytes contain zeros, at which a plain C string
    // would end. The values start after 2 + 77 = 79 bytes, so three slots make a file of 91 bytes.
    std::string b("\x01\x00", 2);
    b.append(16 + 61, '\0');
    for (int s = 0; s < count; ++s)
        b.append("\x00\x9C\x2D\x46", 4);
    return b;
}

struct Told {
    std::string caption;
    std::string text;
};

class ExportDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be set before open(), which hands the dialog a copy of m_prompts. The function
        // captures the fixture, so the dialog must not outlive it.
        m_prompts.tell = [this](QWidget*, const QString& caption, const QString& text,
                                QMessageBox::Icon) {
            m_told.push_back({caption.toStdString(), text.toStdString()});
        };
        m_prompts.ask = [](QWidget*, const QString&, const QString&, QMessageBox::Icon) {
            // Makes a test fail if the dialog ever asks a question; false is returned only so that
            // the run can go on.
            ADD_FAILURE() << "Arkivo asks nothing";
            return false;
        };
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        const fs::path p = m_dir / name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before an export reads it.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::unique_ptr<arkivo::CExportDlg> open()
    {
        return std::make_unique<arkivo::CExportDlg>(nullptr, m_prompts, [this](QWidget*) {
            // Each click on Open uses up one choice, in order; once the list is empty, a further
            // click acts as a cancelled one.
            const QString next = m_choices.empty() ? QString() : m_choices.front();
            if (!m_choices.empty())
                m_choices.erase(m_choices.begin());
            return next;
        });
    }

    const testing_support::ScratchDir m_scratch;
    // Initialised from m_scratch, so it must stay declared after it.
    const fs::path m_dir = m_scratch.path();
    tools::Prompts m_prompts;
    std::vector<QString> m_choices;
    std::vector<Told> m_told;
};

TEST_F(ExportDialog, ChoosingAndCancellingShowsThePathThenNone)
{
    const std::string file = write("1712.arh", unwrittenDayFile(3));
    m_choices = {QString::fromStdString(file), QString()};
    auto d = open();
    EXPECT_EQ(d->pathLabel()->text(), QStringLiteral("File not selected"));
    EXPECT_EQ(d->progressBar()->maximum(), 100);
    EXPECT_EQ(d->progressBar()->value(), 0);

    d->openButton()->click();
    EXPECT_EQ(d->chosenPath(), QString::fromStdString(file));
    // Holds only while the scratch path fits the label; a longer one would be shortened in the
    // middle.
    EXPECT_EQ(d->pathLabel()->text(), QString::fromStdString(file));
    d->openButton()->click();
    EXPECT_TRUE(d->chosenPath().isEmpty());
    EXPECT_EQ(d->pathLabel()->text(), QStringLiteral("File not selected"));
}

TEST_F(ExportDialog, ExportFillsTheBarAndSaysFinished)
{
    const std::string file = write("0101.arh", unwrittenDayFile(1441));
    m_choices = {QString::fromStdString(file)};
    auto d = open();
    d->openButton()->click();
    d->exportButton()->click();

    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(m_told.size(), 1u);
    EXPECT_EQ(m_told[0].caption, "");
    EXPECT_EQ(m_told[0].text, "Export finished");
    EXPECT_TRUE(fs::exists(m_dir / "0101.csv"));
    // 1441 slots are far below a million, so the scale is 1 and the bar counts slots directly.
    EXPECT_EQ(d->progressBar()->maximum(), 1441);
    EXPECT_EQ(d->progressBar()->value(), 1441);
    EXPECT_TRUE(d->exportButton()->isEnabled());
}

TEST_F(ExportDialog, TheTableCheckBoxWritesTheTableOrTheWorkbook)
{
    const std::string file = write("0101.arh", unwrittenDayFile(1441));
    m_choices = {QString::fromStdString(file)};
    auto d = open();
    d->openButton()->click();
    EXPECT_FALSE(d->tableFormatBox()->isEnabled());
    d->tableBox()->setChecked(true);
    EXPECT_TRUE(d->tableFormatBox()->isEnabled());
    d->exportButton()->click();
    // The same dialog exports the same file again; only the format differs. The workbook library
    // is loaded at run time, so it has to be installed where this test runs.
    d->tableFormatBox()->setCurrentIndex(1);
    d->exportButton()->click();

    ASSERT_EQ(m_told.size(), 2u);
    EXPECT_EQ(m_told[1].text, "Export finished");
    EXPECT_TRUE(fs::exists(m_dir / "0101.table.csv"));
    EXPECT_TRUE(fs::exists(m_dir / "0101.xlsx"));
    // The table has a name of its own, so the plain text's name stays free.
    EXPECT_FALSE(fs::exists(m_dir / "0101.csv"));
}

TEST_F(ExportDialog, RefusalsAreToldAndNotFinished)
{
    const std::string empty = write("0202.arh", "");
    m_choices = {QString::fromStdString(empty)};
    auto d = open();
    // The chosen path is still empty, so this covers the refusal without a file; the next export
    // covers a file too short for its header.
    d->exportButton()->click(); // nothing chosen yet
    d->openButton()->click();
    d->exportButton()->click();

    ASSERT_EQ(m_told.size(), 2u);
    EXPECT_EQ(m_told[0].caption, "Arkivo");
    EXPECT_NE(m_told[0].text, "Export finished");
    // With a file chosen, the reason has to name it.
    EXPECT_NE(m_told[1].text.find(empty), std::string::npos) << m_told[1].text;
    EXPECT_FALSE(fs::exists(m_dir / "0202.csv"));
}

} // namespace
