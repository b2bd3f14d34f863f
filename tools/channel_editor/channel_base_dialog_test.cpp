/*
 * Drives the channel base dialog through its grid and buttons and compares the file it writes byte
 * for byte with expected lines. The fixture gives each test its own directory and replaces the
 * message boxes by functions that record their texts and return a preset answer, so nothing waits
 * for a user. Most tests follow one path: write a base, open the dialog on it, change cells or
 * click, then read the file back. Two others check the placing arithmetic without a window, and
 * the last ones open the dialog from the main window.
 */
#include "tools/channel_editor/channel_base_dialog.h"
#include "tools/channel_editor/channel_editor_window.h"

#include "formats/cp1251.h"
#include "testing/scratch_dir.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QComboBox>
#include <QKeyEvent>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyleOptionViewItem>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A line as the editor writes it (UTF-8 here, code page 1251 on disk), line end added.
const std::string kExampleLine =
    "P101\\Давление в коллекторе/кПа(0.000,250.000)20.000;230.000[10.000|240.000]"
    "R>0<1#1$4096:1~a~свойство~2~3~WORD";
// The row "+" appends. Its text field after "a~" and its data type at the end are empty, so a
// saved line may end in "~".
const std::string kDefaultLine =
    "EMPTY\\NEW EMPTY/NA(0.000,100.000)0.000;100.000[0.000|100.000]R>0<0#1$1:0~a~~0~0~";

// The sources hold UTF-8, the file code page 1251, so both the input and the expected bytes go
// through this conversion.
std::string disk(const std::string& utf8Lines) { return formats::utf8ToCp1251(utf8Lines).bytes; }

// Two carriage returns and a newline are the form SAVE writes; lines read with other ends come
// back with this one.
std::string line(const std::string& text) { return text + "\r\r\n"; }

// Varies with i so that lost or swapped lines show. For i = 1 the line has code T1, upper scale
// limit 101.000, archive flag 1, "#2", "$4097" and "~1~1~FLOAT". Even numbers have archive flag 0,
// which the tests that tick the box on row 0 rely on.
std::string channelLine(int i)
{
    return "T" + std::to_string(i) + "\\Канал " + std::to_string(i) + "/°C(0.000,"
           + std::to_string(100 + i) + ".000)1.000;99.000[2.000|98.000]R>0<" + std::to_string(i % 2)
           + "#" + std::to_string(i + 1) + "$" + std::to_string(4096 + i) + ":2~a~выход~1~"
           + std::to_string(i) + "~FLOAT";
}

class ChannelBaseDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = (m_dir / "chanel.bas").string();

        // The functions read m_answer through this when a question comes, so a test can change the
        // answer after the dialog is open.
        m_prompts.ask = [this](QWidget*, const QString&, const QString& text, QMessageBox::Icon) {
            m_questions.push_back(text.toStdString());
            return m_answer;
        };
        m_prompts.tell = [this](QWidget*, const QString&, const QString& text, QMessageBox::Icon) {
            m_told.push_back(text.toStdString());
        };
    }
    // Binary mode keeps the line ends as given. The temporary stream is closed at the end of the
    // statement, so the file is complete before a dialog reads it.
    void writeBase(const std::string& bytes) { std::ofstream(m_path, std::ios::binary) << bytes; }
    std::string savedBase() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The dialog loads the file in its constructor and is not shown; clicks and cell changes work
    // without an event loop.
    std::unique_ptr<kanavel::CChBase> open()
    {
        return std::make_unique<kanavel::CChBase>(nullptr, m_prompts, m_path);
    }

    // Must stay declared before m_dir, which is initialised from it.
    const testing_support::ScratchDir m_scratch;
    const fs::path m_dir = m_scratch.path();
    std::string m_path;
    tools::Prompts m_prompts;
    bool m_answer = true;
    std::vector<std::string> m_questions;
    std::vector<std::string> m_told;
};

TEST_F(ChannelBaseDialog, TwoLinesAndAnAddedRowSaveThreeLines)
{
    const std::string original = disk(line(kExampleLine) + line(channelLine(1)));
    writeBase(original);
    auto dialog = open();
    ASSERT_EQ(dialog->grid()->rowCount(), 2);

    dialog->addButton()->click();
    EXPECT_EQ(dialog->grid()->rowCount(), 3);
    EXPECT_EQ(dialog->grid()->item(2, kanavel::kCode)->text(), QStringLiteral("EMPTY"));
    dialog->saveButton()->click();

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The two lines that were not touched must come back unchanged, with the default line after
    // them.
    EXPECT_EQ(savedBase(), original + disk(line(kDefaultLine)));
    EXPECT_TRUE(m_told.empty());
}

TEST_F(ChannelBaseDialog, SavingWithoutAnEditRewritesEveryLineInTheWritersForm)
{
    // Three lines in loose forms: one that stops early and ends in a bare newline, one with "x"
    // where the writer puts "a" and with a slash inside the unit, and one without a line end.
    writeBase(disk("P1\\Name/unit(0,250)20;230[10|240]r>1<5#1$4096:4~d\n"
                   "X\\Y/м3/ч(1.5,2)3;4[5|6] R>0<0#2$3:2~x~выход~7~8~FLOAT\r\n"
                   "Z\\Q/W(-0.25,1e1)0;1[0|1]R>0<1#1$1:3~a~Other~1.9~2~DWORDX"));
    auto dialog = open();
    ASSERT_EQ(dialog->grid()->rowCount(), 3);
    // The 4 in the file matches no entry of the decimals list, so the cell is empty; the line is
    // saved with 1 there.
    EXPECT_EQ(dialog->grid()->item(0, kanavel::kDecimals)->text(), QString());
    // An archive flag of 5 counts as ticked and is written as 1. Further down 1e1 becomes 10.000,
    // "Other" becomes "Lan", 1.9 is cut to 1 and "DWORDX" becomes "DWORD".
    EXPECT_EQ(dialog->grid()->item(0, kanavel::kArchive)->checkState(), Qt::Checked);
    dialog->saveButton()->click();

    // Field 11 is always "0"; field 10 is kept as read, so that a set-point
    // channel stays one.
    EXPECT_EQ(savedBase(),
              disk(line("P1\\Name/unit(0.000,250.000)20.000;230.000[10.000|240.000]r>0<1#1$4096:1~d~~0~0~")
                   + line("X\\Y/м3/ч(1.500,2.000)3.000;4.000[5.000|6.000] R>0<0#2$3:2~a~выход~7~8~FLOAT")
                   + line("Z\\Q/W(-0.250,10.000)0.000;1.000[0.000|1.000]R>0<1#1$1:3~a~Lan~1~2~DWORD")));
}

TEST_F(ChannelBaseDialog, DeleteRowZeroOfThreeAfterYes)
{
    writeBase(disk(line(channelLine(0)) + line(channelLine(1)) + line(channelLine(2))));
    auto dialog = open();
    // "-" works on the current cell's row, whichever column it is in.
    dialog->grid()->setCurrentCell(0, kanavel::kName);
    dialog->deleteButton()->click();

    ASSERT_EQ(m_questions, std::vector<std::string>{"Удалить ? "});
    EXPECT_EQ(dialog->grid()->rowCount(), 2);
    // The old row 1 has moved up to row 0 in the grid; the saved file below shows that the model
    // moved with it.
    EXPECT_EQ(dialog->grid()->item(0, kanavel::kCode)->text(), QStringLiteral("T1"));
    dialog->saveButton()->click();
    EXPECT_EQ(savedBase(), disk(line(channelLine(1)) + line(channelLine(2))));
}

TEST_F(ChannelBaseDialog, NoLeavesTheGridAndClosingDiscards)
{
    const std::string original = disk(line(channelLine(0)) + line(channelLine(1)) + line(channelLine(2)));
    writeBase(original);
    auto dialog = open();
    // One answer serves both questions here: No to the deletion, and later No to saving on close.
    m_answer = false;
    dialog->grid()->setCurrentCell(1, kanavel::kCode);
    dialog->deleteButton()->click();
    EXPECT_EQ(m_questions.size(), 1u);
    EXPECT_EQ(dialog->grid()->rowCount(), 3);
    EXPECT_EQ(dialog->grid()->item(1, kanavel::kCode)->text(), QStringLiteral("T1"));

    dialog->addButton()->click();
    // Setting an item's text emits itemChanged just as an edit by the user does, so the dialog
    // counts as modified.
    dialog->grid()->item(0, kanavel::kCode)->setText(QStringLiteral("CHANGED"));
    dialog->reject(); // "Сохранить  ?" answered No
    EXPECT_EQ(m_questions.back(), "Сохранить  ?");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(savedBase(), original);

    // Without a current row, "-" asks nothing and deletes nothing.
    auto again = open();
    again->grid()->setCurrentCell(-1, -1);
    again->deleteButton()->click();
    // Still the two questions from before: deletion and closing.
    EXPECT_EQ(m_questions.size(), 2u);
    EXPECT_EQ(again->grid()->rowCount(), 3);
}

TEST_F(ChannelBaseDialog, EnterInTheGridPressesNoButton)
{
    const std::string original = disk(line(channelLine(0)));
    writeBase(original);
    auto dialog = open();
    // The dialog has to be shown, as a QDialog picks its default button when it becomes visible.
    dialog->show();
    dialog->grid()->setFocus();
    dialog->grid()->setCurrentCell(0, kanavel::kUnit);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // A key the grid does not use goes on to the dialog, where Enter would click a default button.
    // A press of "+" would show in the row count. A press of SAVE would write the same bytes
    // again, so only the dialog's closing would tell.
    QApplication::sendEvent(dialog->grid(), &enter);
    EXPECT_EQ(dialog->grid()->rowCount(), 1);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(savedBase(), original);
}

TEST_F(ChannelBaseDialog, ThirtyLinesAreShownAndWrittenBack)
{
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += line(channelLine(i));
    writeBase(disk(lines));
    auto dialog = open();
    EXPECT_EQ(dialog->grid()->rowCount(), 30);
    EXPECT_EQ(dialog->grid()->item(29, kanavel::kCode)->text(), QStringLiteral("T29"));
    dialog->saveButton()->click();
    // Nothing was edited, so all thirty lines must come back in order and unchanged, through both
    // conversions of the code page.
    EXPECT_EQ(savedBase(), disk(lines));
}

TEST_F(ChannelBaseDialog, CellEditsAreSavedAndADelimiterIsRefused)
{
    writeBase(disk(line(kExampleLine)));
    auto dialog = open();
    QTableWidget* grid = dialog->grid();

    // The text is P1\01. The backslash parts code and name in the file, so the model refuses it,
    // the message names the character, and the cell goes back to P101.
    grid->item(0, kanavel::kCode)->setText(QStringLiteral("P1\\01"));
    ASSERT_EQ(m_told.size(), 1u);
    EXPECT_NE(m_told[0].find("\"\\\""), std::string::npos) << m_told[0];
    EXPECT_EQ(grid->item(0, kanavel::kCode)->text(), QStringLiteral("P101"));

    // Code page 1251 has no such character, so the name could not be written to the file and is
    // refused at the edit.
    grid->item(0, kanavel::kName)->setText(QStringLiteral("Расход пара ✓"));
    ASSERT_EQ(m_told.size(), 2u);
    EXPECT_NE(m_told[1].find("✓"), std::string::npos) << m_told[1];

    // A slash is accepted in the unit, although it is the delimiter in front of it: the reader
    // takes the further slashes as part of the unit. In a name it is refused, as the "refused"
    // case further down uses.
    grid->item(0, kanavel::kUnit)->setText(QStringLiteral("м3/ч"));
    grid->item(0, kanavel::kScaleHigh)->setText(QStringLiteral("12.5"));
    grid->item(0, kanavel::kArchive)->setCheckState(Qt::Unchecked);
    // None of the last three edits brought a message; the count is still that of the two refusals.
    EXPECT_EQ(m_told.size(), 2u);
    dialog->saveButton()->click();

    EXPECT_EQ(savedBase(),
              disk(line("P101\\Давление в коллекторе/м3/ч(0.000,12.500)20.000;230.000[10.000|240.000]"
                        "R>0<0#1$4096:1~a~свойство~2~3~WORD")));
}

TEST_F(ChannelBaseDialog, CellEditorsKeepTheRangesAndListItems)
{
    writeBase(disk(line(kExampleLine)));
    auto dialog = open();
    QTableWidget* grid = dialog->grid();
    QAbstractItemDelegate* delegate = grid->itemDelegate();
    // Goes through the steps a view takes for an edit: make the editor, load the cell, change the
    // value, write it back. Calling the delegate directly needs no visible grid. A failed ASSERT
    // inside a change leaves only that lambda, and the write-back still follows.
    auto edit = [&](int column, const std::function<void(QWidget*)>& change) {
        const QModelIndex index = grid->model()->index(0, column);
        QWidget* editor = delegate->createEditor(grid->viewport(), QStyleOptionViewItem(), index);
        delegate->setEditorData(editor, index);
        change(editor);
        delegate->setModelData(editor, grid->model(), index);
        delete editor;
    };

    edit(kanavel::kScaleHigh, [](QWidget* e) {
        auto* spin = qobject_cast<QDoubleSpinBox*>(e);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->value(), 250.0);
        EXPECT_EQ(spin->minimum(), -9999.0);
        spin->setValue(12000); // held at the top of the range
    });
    edit(kanavel::kDeviceAddress, [](QWidget* e) {
        auto* spin = qobject_cast<QSpinBox*>(e);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->minimum(), 0);
        // Held at the minimum, so the address is saved as 0, the "#0" in the expected line.
        spin->setValue(-5);
    });
    edit(kanavel::kDecimals, [](QWidget* e) {
        auto* list = qobject_cast<QComboBox*>(e);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 4);
        EXPECT_EQ(list->currentText(), QStringLiteral("'0,0'"));
        // The entry's index is the number in the file: index 2 is saved as ":2", where the example
        // line had 1.
        list->setCurrentIndex(2);
    });
    edit(kanavel::kDataType, [](QWidget* e) {
        auto* list = qobject_cast<QComboBox*>(e);
        ASSERT_NE(list, nullptr);
        list->setCurrentText(QStringLiteral("FLOAT"));
    });
    // 12000 was held at 9999 and the delegate wrote "9999.000"; the cell shows the model's shorter
    // form, while the file gets three decimals again.
    EXPECT_EQ(grid->item(0, kanavel::kScaleHigh)->text(), QStringLiteral("9999"));
    dialog->saveButton()->click();
    EXPECT_EQ(savedBase(),
              disk(line("P101\\Давление в коллекторе/кПа(0.000,9999.000)20.000;230.000[10.000|240.000]"
                        "R>0<1#0$4096:2~a~свойство~2~3~FLOAT")));
}

TEST_F(ChannelBaseDialog, AMissingFileGivesAnEmptyGridAndAMessage)
{
    auto dialog = open();
    EXPECT_EQ(dialog->grid()->rowCount(), 0);
    ASSERT_EQ(m_told.size(), 1u);
    // The message has to name the file that could not be read.
    EXPECT_NE(m_told[0].find(m_path), std::string::npos) << m_told[0];

    // The dialog stays usable after the failed load, and SAVE creates the file.
    dialog->addButton()->click();
    dialog->saveButton()->click();
    EXPECT_EQ(savedBase(), disk(line(kDefaultLine)));
}

} // namespace

namespace {

TEST_F(ChannelBaseDialog, ClosingWithUnsavedEditsAsksWhetherToSave)
{
    const std::string original = disk(line(channelLine(0)) + line(channelLine(1)));
    writeBase(original);
    // asked tells whether closing brings the question, saved whether the file then differs from
    // the one the case started with.
    struct Case {
        const char* edit;
        bool answer;
        bool asked;
        bool saved;
    };
    const Case cases[] = {
        {"none", true, false, false},
        {"cell", true, true, true},
        {"cell", false, true, false},
        {"archive", true, true, true},
        {"add", true, true, true},
        {"delete", true, true, true},
        {"refused", true, false, false}, // a refused text changed nothing
        {"saved", true, false, true},    // SAVE wrote it and closed
    };
    for (const Case& c : cases) {
        // Each case starts from the same two lines, whatever the case before it has saved.
        writeBase(original);
        m_questions.clear();
        auto dialog = open();
        const std::string edit = c.edit;
        if (edit == "cell" || edit == "saved")
            dialog->grid()->item(1, kanavel::kName)->setText(QStringLiteral("Другое имя"));
        else if (edit == "archive")
            dialog->grid()->item(0, kanavel::kArchive)->setCheckState(Qt::Checked);
        else if (edit == "add")
            dialog->addButton()->click();
        else if (edit == "delete") {
            // The deletion asks a question too, and m_answer still holds the answer of the case
            // before, so a "delete" case has to follow one that answers Yes. That question is
            // cleared below so that only the one on closing is counted.
            dialog->grid()->setCurrentCell(0, kanavel::kCode);
            dialog->deleteButton()->click();
            m_questions.clear();
        } else if (edit == "refused")
            dialog->grid()->item(1, kanavel::kName)->setText(QStringLiteral("a/b"));
        if (edit == "saved")
            dialog->saveButton()->click();
        m_answer = c.answer;
        // In the "saved" case the dialog has already been accepted; with nothing left unsaved,
        // this call asks nothing.
        dialog->reject();
        EXPECT_EQ(m_questions.size(), c.asked ? 1u : 0u) << c.edit;
        if (c.asked)
            EXPECT_EQ(m_questions[0], "Сохранить  ?") << c.edit;
        EXPECT_EQ(savedBase() != original, c.saved) << c.edit;
        EXPECT_FALSE(dialog->isVisible()) << c.edit;
    }
    m_answer = true;
}

TEST(ChannelBaseDialogPlace, FitsTheAvailableScreenWithItsFrame)
{
    const QMargins frame(4, 30, 4, 4); // a title bar and thin borders
    struct Case {
        QRect wanted, available, expected;
    };
    // In the first case the frame takes 4 + 4 from the width and 30 + 4 from the height: 1920 - 8
    // = 1912 and 1080 - 34 = 1046, with the client area starting at (4, 30).
    const Case cases[] = {
        // The main window's client rectangle covers the whole available area:
        // the dialog's title bar would push SAVE off the bottom.
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {4, 30, 1912, 1046}},
        {{0, 0, 1280, 800}, {0, 0, 1280, 800}, {4, 30, 1272, 766}},
        {{0, 28, 1280, 772}, {0, 28, 1280, 772}, {4, 58, 1272, 738}},
        // Already inside: left as it is.
        {{100, 100, 900, 600}, {0, 0, 1280, 800}, {100, 100, 900, 600}},
        // Off the right and bottom edges: moved back in, shrunk no more than needed.
        {{600, 500, 900, 600}, {0, 0, 1280, 800}, {376, 196, 900, 600}},
        // A second screen to the right.
        {{1920, 0, 1280, 800}, {1920, 0, 1280, 800}, {1924, 30, 1272, 766}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kanavel::fitOnScreen(c.wanted, c.available, frame), c.expected) << c.wanted.x() << "," << c.wanted.y();
}

TEST(ChannelBaseDialogPlace, PlacedAgainWhenTheWindowManagerReportsItsFrameLate)
{
    // The program's first open: the dialog is placed while neither it nor the
    // main window is framed yet, then the window manager reports the owner's
    // frame and the dialog's own; later events bring the same frame again.
    const QRect screen(0, 0, 1280, 800);
    // The owner's frame leaves 800 - 19 = 781 of the height. The dialog's own leaves 1280 - 2 =
    // 1278 by 800 - 25 = 775, starting at (1, 20).
    const QMargins none, owner(0, 19, 0, 0), own(1, 20, 1, 5);
    struct Step {
        QMargins frame;
        QRect current;
        std::optional<QRect> expected;
    };
    // The first step places the dialog although its frame is zero, because no frame has been seen
    // yet; the second brings the same zero frame and changes nothing.
    const Step steps[] = {
        {none, {0, 0, 1040, 720}, QRect(0, 0, 1280, 800)},
        {none, {0, 0, 1280, 800}, std::nullopt},
        {owner, {0, 0, 1280, 800}, QRect(0, 19, 1280, 781)},
        {own, {0, 19, 1280, 781}, QRect(1, 20, 1278, 775)},
        {own, {1, 20, 1278, 775}, std::nullopt},
        // Moved by the user with its frame unchanged: left where it is.
        {own, {200, 100, 1278, 775}, std::nullopt},
    };
    kanavel::ScreenPlacement placement;
    // Set once before all steps; setting it again between them would forget the last frame and
    // break the steps that expect nothing.
    placement.setWanted(screen);
    int i = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(placement.place(step.current, screen, step.frame), step.expected) << "step " << i;
        ++i;
    }
}

TEST_F(ChannelBaseDialog, OpenedOverTheWindowItLiesOnTheScreenWithSaveInSight)
{
    writeBase(disk(line(kExampleLine)));
    kanavel::CMainFrame window(m_prompts, m_path);
    const QRect available = window.screen()->availableGeometry();
    window.setGeometry(available);
    window.show();
    bool checked = false;
    // trigger() below returns only when the dialog has closed, so the checks run from a timer in
    // the dialog's own event loop.
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<kanavel::CChBase*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(available.contains(dialog->frameGeometry())) << dialog->frameGeometry().height();
        // The button's rectangle in screen coordinates, comparable with the screen and with the
        // dialog's client area. The second comparison catches a button cut off by a dialog that
        // was shrunk too far.
        const QRect save(dialog->saveButton()->mapToGlobal(QPoint(0, 0)), dialog->saveButton()->size());
        EXPECT_TRUE(available.contains(save));
        EXPECT_TRUE(dialog->geometry().contains(save));
        checked = true;
        // Nothing was edited, so this closes without a question and lets trigger() return.
        dialog->reject();
    });
    window.loadAction()->trigger();
    // Fails if the timer's checks did not run to their end.
    EXPECT_TRUE(checked);
}

TEST_F(ChannelBaseDialog, LoadOpensANewDialogThatReadsTheFileAgain)
{
    writeBase(disk(line(kExampleLine)));
    kanavel::CMainFrame window(m_prompts, m_path);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("База каналов"));
    EXPECT_EQ(window.loadAction()->text(), QStringLiteral("Загрузить"));

    std::vector<int> rowsSeen;
    // Has to be called before each trigger(): the zero timer waits until the dialog's event loop
    // runs, then notes the rows, adds one and saves, which closes the dialog.
    auto closeWhenOpen = [&] {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<kanavel::CChBase*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            rowsSeen.push_back(dialog->grid()->rowCount());
            dialog->addButton()->click();
            dialog->saveButton()->click();
        });
    };
    closeWhenOpen();
    window.loadAction()->trigger();
    closeWhenOpen();
    window.loadAction()->trigger();
    // The first dialog saw one line and saved two; the second sees 2 only if it reads the file
    // again.
    EXPECT_EQ(rowsSeen, (std::vector<int>{1, 2}));
}

} // namespace
