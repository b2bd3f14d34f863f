/*
 * Drives the display editor dialog through its own buttons and lists, then compares what it shows
 * and the exact bytes it saves. A test writes its input files before open(), because the dialog
 * loads them while it is being built. Expected files come from block(), converted to code page
 * 1251 where a name is not plain ASCII. Questions and messages go to recorders in the fixture, so
 * no message box waits for a user. In the files used here the screen numbers of a kind start at
 * kind × 256, so kind 2 begins at 512 and kind 4 at 1024.
 */
#include "tools/display_editor/display_editor_dialog.h"

#include "formats/cp1251.h"
#include "testing/scratch_dir.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds one screen as the file holds it: block(1, {3, 4}, "T") gives the lines "#Display", "$1",
// "C:2", "I:3;4;" and "D:T", each ended by CR LF. The last value has its semicolon too. The name
// stays in UTF-8.
std::string block(int number, const std::vector<int>& values, const std::string& name)
{
    std::string b = "#Display\r\n$" + std::to_string(number) + "\r\nC:" + std::to_string(values.size())
                    + "\r\nI:";
    for (int s : values)
        b += std::to_string(s) + ";";
    return b + "\r\nD:" + name + "\r\n";
}

// A slot without a channel is stored as -1 and shown as "--=EMPTY=--".
std::vector<int> empty(int n) { return std::vector<int>(static_cast<std::size_t>(n), -1); }

// Address and register both grow with the index, so a list row reveals which channel it came from:
// channel 7 has address 17 and register 4103. The text is converted because it holds Cyrillic
// letters and a degree sign.
std::string channelLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "K" + std::to_string(i) + "\\Канал/°C(0.000,100.000)0.000;100.000[0.000|100.000]R>0<1#"
                + std::to_string(10 + i) + "$" + std::to_string(4096 + i) + ":1~a~~0~0~\r\r\n";
    return formats::utf8ToCp1251(text).bytes;
}

// A row that does not exist gives an empty list, so a comparison with the expected four texts
// fails without touching a null item.
QStringList rowTexts(const QTreeWidget* list, int row)
{
    QStringList t;
    const QTreeWidgetItem* item = list->topLevelItem(row);
    for (int c = 0; c < 4 && item; ++c)
        t << item->text(c);
    return t;
}

// The recorders read m_answer at the moment a question is put, so a test may change it after the
// dialog is open. Set-up writes a channel base of eight lines but no "display.dat"; a test that
// needs one writes it.
class DisplayEditorDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_display = (m_dir / "display.dat").string();
        m_channels = (m_dir / "chanel.bas").string();
        write(m_channels, channelLines(8));

        m_prompts.ask = [this](QWidget*, const QString&, const QString& text, QMessageBox::Icon icon) {
            m_questions.push_back(text.toStdString());
            m_icons.push_back(icon);
            return m_answer;
        };
        m_prompts.tell = [this](QWidget*, const QString&, const QString& text, QMessageBox::Icon) {
            m_told.push_back(text.toStdString());
        };
    }
    static void write(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Read in binary so that line ends are compared as well. A file that does not exist reads as
    // an empty string.
    std::string saved() const
    {
        std::ifstream in(m_display, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Reports at once, without showing the dialog, so anything loading has to tell is in m_told
    // when this returns.
    std::unique_ptr<vistrel::CDisplayEditorDlg> open()
    {
        auto d = std::make_unique<vistrel::CDisplayEditorDlg>(nullptr, m_prompts, m_display,
                                                               m_channels);
        d->reportLoad();
        return d;
    }
    static void select(QTreeWidget* list, int row) { list->setCurrentItem(list->topLevelItem(row)); }

    // Must stay declared before m_dir, which is initialised from it.
    const testing_support::ScratchDir m_scratch;
    const fs::path m_dir = m_scratch.path();
    std::string m_display;
    std::string m_channels;
    tools::Prompts m_prompts;
    bool m_answer = true;
    std::vector<std::string> m_questions;
    std::vector<QMessageBox::Icon> m_icons;
    std::vector<std::string> m_told;
};

// Here the file exists with no bytes in it, unlike the next test, where it is absent. SAVE closes
// the dialog as accepted and asks nothing.
TEST_F(DisplayEditorDialog, PanelScreenOnAnEmptyFileIsWrittenAs1024WithThirtyEmptySlots)
{
    write(m_display, "");
    auto d = open();
    EXPECT_EQ(d->tabs()->count(), 0);
    d->kindButton(4)->click();
    d->addScreenButton()->click();

    ASSERT_EQ(d->tabs()->count(), 1);
    EXPECT_EQ(d->tabs()->tabText(0), QStringLiteral("EMPTY0"));
    EXPECT_EQ(d->nameField()->text(), QStringLiteral("EMPTY0"));
    ASSERT_EQ(d->slotList()->topLevelItemCount(), 30);
    EXPECT_EQ(rowTexts(d->slotList(), 29), (QStringList{"30", "--=EMPTY=--", "", ""}));

    d->saveButton()->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(m_questions.empty());
    EXPECT_EQ(saved(), block(1024, empty(30), "EMPTY0"));
}

// The new screen becomes the current tab. Trend screens get eight slots, and their numbers start
// at 0.
TEST_F(DisplayEditorDialog, SecondTrendScreenIsEmpty1NumberedOne)
{
    auto d = open(); // no display.dat yet: a new screen set, no message
    EXPECT_TRUE(m_told.empty());
    d->kindButton(0)->click();
    d->addScreenButton()->click();
    d->addScreenButton()->click();
    ASSERT_EQ(d->tabs()->count(), 2);
    EXPECT_EQ(d->tabs()->tabText(1), QStringLiteral("EMPTY1"));
    EXPECT_EQ(d->tabs()->currentIndex(), 1);
    d->saveButton()->click();
    EXPECT_EQ(saved(), block(0, empty(8), "EMPTY0") + block(1, empty(8), "EMPTY1"));
}

TEST_F(DisplayEditorDialog, DeletingScreen513RenumbersTheLaterOne)
{
    // A trend screen sits between the kind 2 screens to show that deleting 513 turns 514 into 513
    // while block 0 keeps both its number and its place in the file.
    write(m_display, block(512, {0, 1}, "A") + block(0, {3}, "T") + block(513, {2}, "B")
                         + block(514, {4, 5}, "C"));
    auto d = open();
    d->kindButton(2)->click();
    ASSERT_EQ(d->tabs()->count(), 3);
    d->tabs()->setCurrentIndex(1);
    EXPECT_EQ(d->nameField()->text(), QStringLiteral("B"));

    d->deleteScreenButton()->click();
    ASSERT_EQ(m_questions, std::vector<std::string>{"Удалить экран ?"});
    EXPECT_EQ(m_icons[0], QMessageBox::Critical);
    EXPECT_EQ(d->tabs()->count(), 2);
    // The screen that moved into the deleted one's place is now shown.
    EXPECT_EQ(d->nameField()->text(), QStringLiteral("C"));

    d->saveButton()->click();
    EXPECT_EQ(saved(), block(512, {0, 1}, "A") + block(0, {3}, "T") + block(513, {4, 5}, "C"));
}

TEST_F(DisplayEditorDialog, ListsNumberChannelsFromZeroAndSlotsFromOne)
{
    // The three values cover a known channel, an empty slot and an index beyond the eight
    // channels. The list has three rows because the file gives three values.
    write(m_display, block(1280, {7, -1, 40}, "Архив котла"));
    auto d = open();
    ASSERT_EQ(d->channelList()->topLevelItemCount(), 8);
    EXPECT_EQ(rowTexts(d->channelList(), 0), (QStringList{"0", "K0", "Adr :10", "Reg :4096"}));
    EXPECT_EQ(rowTexts(d->channelList(), 7), (QStringList{"7", "K7", "Adr :17", "Reg :4103"}));

    d->kindButton(5)->click();
    EXPECT_EQ(d->tabs()->tabText(0), QStringLiteral("Архив котла"));
    ASSERT_EQ(d->slotList()->topLevelItemCount(), 3);
    EXPECT_EQ(rowTexts(d->slotList(), 0), (QStringList{"1", "K7", "Adr :17", "Reg :4103"}));
    EXPECT_EQ(rowTexts(d->slotList(), 1), (QStringList{"2", "--=EMPTY=--", "", ""}));
    // Channel 40 is not in the channel base: its index and nothing else.
    const QStringList missing = rowTexts(d->slotList(), 2);
    EXPECT_EQ(missing[0], QStringLiteral("3"));
    EXPECT_TRUE(missing[1].contains(QStringLiteral("40"))) << missing[1].toStdString();
    EXPECT_EQ(missing[2], QString());
    EXPECT_EQ(missing[3], QString());
}

TEST_F(DisplayEditorDialog, PutChannelFiveIntoSlotThreeAndClearASlot)
{
    write(m_display, block(512, empty(16), "Шкалы"));
    auto d = open();
    d->kindButton(2)->click();
    select(d->channelList(), 5);
    select(d->slotList(), 2);
    d->putChannelButton()->click();
    EXPECT_EQ(rowTexts(d->slotList(), 2), (QStringList{"3", "K5", "Adr :15", "Reg :4101"}));

    select(d->channelList(), 1);
    select(d->slotList(), 0);
    d->putChannelButton()->click();
    // Nothing is selected again before this click, so it also shows that putting a channel leaves
    // slot 1 the current one.
    d->clearSlotButton()->click();
    EXPECT_EQ(rowTexts(d->slotList(), 0)[1], QStringLiteral("--=EMPTY=--"));

    d->saveButton()->click();
    std::vector<int> values = empty(16);
    values[2] = 5;
    // The name went in as UTF-8 and is expected back in code page 1251, so saving fixes the
    // encoding whatever was read.
    EXPECT_EQ(saved(), formats::utf8ToCp1251(block(512, values, "Шкалы")).bytes);
}

// With no current screen the put, clear and delete buttons must do nothing: no question appears
// and the saved file equals the one read.
TEST_F(DisplayEditorDialog, AKindWithoutScreensIgnoresTheScreenButtons)
{
    write(m_display, block(0, {1}, "T"));
    auto d = open();
    d->kindButton(3)->click();
    EXPECT_EQ(d->tabs()->count(), 0);
    select(d->channelList(), 1);
    d->putChannelButton()->click();
    d->clearSlotButton()->click();
    d->deleteScreenButton()->click();
    EXPECT_TRUE(m_questions.empty());
    d->saveButton()->click();
    EXPECT_EQ(saved(), block(0, {1}, "T"));
}

TEST_F(DisplayEditorDialog, NameFieldRenamesOnKeysAndCompletedEntryOnly)
{
    write(m_display, block(1024, empty(30), "EMPTY0") + block(1025, empty(30), "Second"));
    auto d = open();
    d->show();
    d->kindButton(4)->click();

    // Text set by the program renames nothing.
    d->nameField()->setText(QStringLiteral("typed by code"));
    EXPECT_EQ(d->editor().currentScreen()->name, "EMPTY0");
    EXPECT_EQ(d->tabs()->tabText(0), QStringLiteral("EMPTY0"));

    d->nameField()->setText(QStringLiteral("Котёл"));
    QKeyEvent key(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    // The key appends "1" to the text set by code, and the rename takes the whole field, not just
    // the typed character. The change also uses up the edit flag, as the check of nameEdited()
    // shows.
    QApplication::sendEvent(d->nameField(), &key);
    EXPECT_EQ(d->editor().currentScreen()->name, "Котёл1");
    EXPECT_EQ(d->tabs()->tabText(0), QStringLiteral("Котёл1"));
    EXPECT_FALSE(d->editor().nameEdited());

    d->nameField()->setText(QStringLiteral("Котёл 1"));
    EXPECT_EQ(d->editor().currentScreen()->name, "Котёл1");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return takes over the field's text even though no typed change preceded it, and moves the
    // focus to the tabs.
    QApplication::sendEvent(d->nameField(), &enter);
    EXPECT_EQ(d->editor().currentScreen()->name, "Котёл 1");
    EXPECT_EQ(d->tabs()->tabText(0), QStringLiteral("Котёл 1"));
    EXPECT_EQ(d->focusWidget(), d->tabs());

    // A key that changes no text (an arrow) leaves the flag set; showing the
    // screen again after put channel must still rename nothing.
    QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(d->nameField(), &arrow);
    select(d->channelList(), 4);
    select(d->slotList(), 0);
    d->putChannelButton()->click();
    EXPECT_EQ(d->editor().currentScreen()->name, "Котёл 1");
    EXPECT_EQ(d->nameField()->text(), QStringLiteral("Котёл 1"));
    EXPECT_EQ(d->tabs()->tabText(0), QStringLiteral("Котёл 1"));

    d->saveButton()->click();
    std::vector<int> values = empty(30);
    values[0] = 4;
    EXPECT_EQ(saved(), formats::utf8ToCp1251(block(1024, values, "Котёл 1")).bytes
                           + block(1025, empty(30), "Second"));
}

// Answering No leaves the file as it was, so the second block starts from the same single screen;
// answering Yes there appends the new screen as number 1.
TEST_F(DisplayEditorDialog, ClosingAsksToSave)
{
    const std::string original = block(0, {1, 2}, "T");
    write(m_display, original);
    {
        auto d = open();
        d->kindButton(0)->click();
        d->addScreenButton()->click();
        m_answer = false;
        d->reject();
        EXPECT_EQ(m_questions, std::vector<std::string>{"Сохранить  ?"});
        EXPECT_EQ(d->result(), QDialog::Rejected);
        EXPECT_EQ(saved(), original);
    }
    {
        auto d = open();
        d->kindButton(0)->click();
        d->addScreenButton()->click();
        m_answer = true;
        d->reject();
        EXPECT_EQ(saved(), original + block(1, empty(8), "EMPTY1"));
    }
}

// Only the limit itself is looked for in the message, so its wording may change freely.
TEST_F(DisplayEditorDialog, ALongChannelBaseOffersTheFirst255AndSaysSo)
{
    write(m_channels, channelLines(300));
    auto d = open();
    EXPECT_EQ(d->channelList()->topLevelItemCount(), 255);
    ASSERT_EQ(m_told.size(), 1u);
    EXPECT_NE(m_told[0].find("255"), std::string::npos) << m_told[0];
}

} // namespace
