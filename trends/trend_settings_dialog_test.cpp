/*
 * Drives the real dialog through its widgets, found by object name, and checks what it shows and
 * what it stores. A test typically seeds a settings object, builds the dialog on it, clicks
 * buttons, and compares either values() or the settings afterwards. Tests that need stored data to
 * be reopened use QtSettings on a temporary file; most others use MemorySettings. The colour
 * chooser is replaced before a colour button is clicked, so no modal dialog blocks the run.
 */
#include "trends/trend_settings_dialog.h"

#include "platform/memory_settings.h"
#include "platform/qt_settings.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace trends {
namespace {

// Googletest builds a new fixture for each test, so each gets its own temporary directory, removed
// again by the QTemporaryDir destructor. ini() gives the same path throughout one test, which lets
// several QtSettings objects work on one file.
class TrendSettingsDialogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString ini() const { return dir.filePath(QStringLiteral("settings.ini")); }

    static QComboBox* group(CTrendSettingsDialog& d, int n)
    {
        return d.findChild<QComboBox*>(QStringLiteral("group%1Type").arg(n));
    }
    static void click(CTrendSettingsDialog& d, const char* name)
    {
        // click() runs the connected handler before it returns, so results can be checked on the
        // next line.
        d.findChild<QPushButton*>(QString::fromLatin1(name))->click();
    }
};

TEST_F(TrendSettingsDialogTest, EmptySettingsShowBlackSolidAndOnes)
{
    platform::QtSettings settings(ini());
    CTrendSettingsDialog dialog(settings);
    const TrendSettingsValues v = dialog.values();
    EXPECT_EQ(v.cursor, 0);
    EXPECT_EQ(v.background, 0);
    EXPECT_EQ(v.grid, 0);
    for (int i = 0; i < kCurves; ++i) {
        EXPECT_EQ(v.lines[i], 0);
        EXPECT_EQ(v.lineTypes[i], 0) << "Line" << i + 1 << "Type";
    }
    EXPECT_EQ(v.gridType, 0);
    EXPECT_EQ(v.tPeriod, 1);
    EXPECT_EQ(v.trendRange, 1);
    EXPECT_EQ(v.graphRange, 1);
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("GridType"))->currentText(), QStringLiteral("SOLID"));
}

TEST_F(TrendSettingsDialogTest, LimitsOfTheIntegerFields)
{
    platform::MemorySettings settings;
    CTrendSettingsDialog dialog(settings);
    auto range = [&](const char* name) {
        auto* s = dialog.findChild<QSpinBox*>(QString::fromLatin1(name));
        return std::pair(s->minimum(), s->maximum());
    };
    EXPECT_EQ(range("T_period"), std::pair(1, 30));
    EXPECT_EQ(range("TrendRange"), std::pair(1, 60));
    EXPECT_EQ(range("GraphRange"), std::pair(1, 24));
}

// Seeds well-formed, malformed and out-of-range values together to pin down how load() treats each
// kind.
TEST_F(TrendSettingsDialogTest, StoredValuesAreShown)
{
    platform::MemorySettings settings;
    settings.writeInt("T_period", 10);
    settings.writeString("Grid", "6579200");
    settings.writeString("Line3", "  255xyz"); // read as a long: digits up to the first other character
    settings.writeString("Cursor", "blue");    // not a number: black
    settings.writeString("TrendRange", "15");
    settings.writeString("GraphRange", "-3");   // 0 and below become 1
    settings.writeInt("Line5Type", 4);
    settings.writeInt("GridType", -7);
    CTrendSettingsDialog dialog(settings);
    const TrendSettingsValues v = dialog.values();
    EXPECT_EQ(v.tPeriod, 10);
    EXPECT_EQ(v.grid, 6579200);
    EXPECT_EQ(v.lines[2], 255);
    EXPECT_EQ(v.cursor, 0);
    EXPECT_EQ(v.trendRange, 15);
    EXPECT_EQ(v.graphRange, 1);
    EXPECT_EQ(v.gridType, 0);
    EXPECT_EQ(group(dialog, 2)->currentText(), QStringLiteral("DASH DOT DOT")); // Line5Type sits in group 2
    // 6579200 is 100 * 256 + 100 * 65536, hence green 100 and blue 100 without red.
    EXPECT_EQ(colorFromOle(v.grid), QColor(0, 100, 100));
}

TEST_F(TrendSettingsDialogTest, DefaultsThenOkWritesColoursAsDecimalTextAndKeepsPeriodAndStyles)
{
    {
        platform::QtSettings settings(ini());
        settings.writeInt("T_period", 5);
        settings.writeInt("Line2Type", 3);
        settings.writeString("TrendRange", "30");
    }
    // A second object on the same path, so the dialog starts from what the first one stored.
    platform::QtSettings settings(ini());
    CTrendSettingsDialog dialog(settings);
    // Resets TrendRange from 30 to 1 but must leave T_period at 5 and Line2Type at 3, the style
    // shown in group 3.
    click(dialog, "Defaults");
    click(dialog, "OK");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    platform::QtSettings stored(ini());
    const std::pair<const char*, const char*> expected[] = {
        {"Grid", "6579200"}, {"Cursor", "12632256"}, {"Backgrnd", "13056"}, {"Line1", "4259584"},
        {"Line2", "16777215"}, {"Line3", "16744448"}, {"Line4", "16776960"}, {"Line5", "33023"},
        {"Line6", "65535"}, {"Line7", "128"}, {"Line8", "255"}, {"TrendRange", "1"}, {"GraphRange", "1"},
        {"T_period", "5"}, {"Line2Type", "3"}, {"Line1Type", "0"}, {"GridType", "0"}, {"Line8Type", "0"},
    };
    // The fallback text matches no expected value, so a name that was not written fails the check.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(stored.readString(name, "<absent>"), value) << name;
}

TEST_F(TrendSettingsDialogTest, StyleListsFollowTheOddPairingOfGroups)
{
    platform::MemorySettings settings;
    CTrendSettingsDialog dialog(settings);
    // Group n gets style n - 1 (DOT in group 3 and so on, SOLID in group 1).
    for (int n = 1; n <= kCurves; ++n)
        group(dialog, n)->setCurrentIndex((n - 1) % kLineStyles);
    // Replaces the DASH that the loop gave group 2, so Line5Type is expected to be 2 instead of 1.
    group(dialog, 2)->setCurrentText(QStringLiteral("DOT"));
    click(dialog, "OK");
    // Listed in group order 1 to 8. Group 7, for example, got (7 - 1) % 5 = 1 and is saved as
    // Line4Type.
    const std::pair<const char*, int> expected[] = {
        {"Line1Type", 0}, {"Line5Type", 2}, {"Line2Type", 2}, {"Line6Type", 3},
        {"Line3Type", 4}, {"Line7Type", 0}, {"Line4Type", 1}, {"Line8Type", 2},
    };
    // -100 is no style index, so a missing value cannot pass for a stored one.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(settings.readInt(name, -100), value) << name;
}

TEST_F(TrendSettingsDialogTest, ColourButtonOpensOnBlackAndOkStoresTheChoice)
{
    platform::MemorySettings settings;
    // A colour other than black, so the check below shows that the chooser does not start from the
    // button's own colour.
    settings.writeString("Line4", "65535");
    CTrendSettingsDialog dialog(settings);
    // Stays an invalid colour unless the chooser is called, and an invalid colour does not equal
    // black.
    QColor offered;
    dialog.setColourChooser([&](const QColor& initial, QWidget*) {
        offered = initial;
        return QColor(0x12, 0x34, 0x56);
    });
    click(dialog, "Line4");
    EXPECT_EQ(offered, QColor(Qt::black));
    click(dialog, "OK");
    // Red 0x12 ends up in the low byte and blue 0x56 in the third, so the bytes read in reverse.
    EXPECT_EQ(settings.readString("Line4", ""), std::to_string(0x563412));
}

TEST_F(TrendSettingsDialogTest, ClosingWithoutOkWritesNothing)
{
    platform::MemorySettings settings;
    settings.writeString("Grid", "1");
    // Taken after the seeding write, so only writes made while the dialog exists can change the
    // count.
    const int writesBefore = settings.writeCount();
    {
        CTrendSettingsDialog dialog(settings);
        dialog.setColourChooser([](const QColor&, QWidget*) { return QColor(Qt::red); });
        dialog.show();
        click(dialog, "Defaults");
        click(dialog, "Grid");
        dialog.reject(); // the window frame or Escape
    }
    EXPECT_EQ(settings.writeCount(), writesBefore);
    EXPECT_EQ(settings.readString("Grid", ""), "1");
}

TEST(TrendColours, OleColourRoundTrip)
{
    // Green 255 gives 65280 and blue 64 gives 4194304, together 4259584.
    EXPECT_EQ(oleFromColor(QColor(0, 255, 64)), 4259584);
    EXPECT_EQ(colorFromOle(16744448), QColor(0, 128, 255));
    // Adding 2^32 to the negative number gives 2147483653, which is 0x80000005.
    EXPECT_EQ(colourFromText("-2147483643"), static_cast<OleColour>(0x80000005u));
    EXPECT_EQ(colourFromText(""), 0);
}

} // namespace
} // namespace trends
