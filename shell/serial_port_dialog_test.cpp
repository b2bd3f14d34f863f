#include "shell/serial_port_dialog.h"

#include "platform/memory_settings.h"
#include "platform/qt_settings.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace shell {
namespace {

struct OpeningCase {
    std::optional<std::string> port;
    std::optional<std::int64_t> speed;
    int portPosition;
    int speedPosition;
};

TEST(SerialPortDialog, OpeningSelectsTheFirstEntryBeginningWithTheStoredText)
{
    const OpeningCase cases[] = {
        {std::nullopt, std::nullopt, 0, -1}, // empty text begins every port; "0" no speed
        {"COM2", 19200, 1, 4},
        {"COM7", 1, -1, 3},                  // "1" begins "14400" first
        {"COM", 115200, 0, 7},
        {"/dev/ttyUSB0", 4800, 4, 1},
        {"COM3", 7, 2, -1},                   // no speed begins with "7"
    };
    for (const OpeningCase& c : cases) {
        platform::MemorySettings settings;
        if (c.port)
            settings.writeString("ComPort", *c.port);
        if (c.speed)
            settings.writeInt("BaudRate", *c.speed);
        SerialPortDialog dialog(settings, serialPortChoices({"/dev/ttyUSB0"}));
        EXPECT_EQ(dialog.portPosition(), c.portPosition) << c.port.value_or("<absent>");
        EXPECT_EQ(dialog.speedPosition(), c.speedPosition) << c.speed.value_or(-99);
    }
}

TEST(SerialPortDialog, OkStoresTheChoiceAndNoSpeedAsMinusOne)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    {
        platform::QtSettings settings(ini);
        settings.writeString("ComPort", "COM7");
        SerialPortDialog dialog(settings, serialPortChoices({}));
        dialog.findChild<QPushButton*>(QStringLiteral("ok"))->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        platform::QtSettings stored(ini);
        EXPECT_EQ(stored.readString("ComPort", "<absent>"), "");
        EXPECT_EQ(stored.readInt("BaudRate", 0), -1);
    }
    {
        platform::QtSettings settings(ini);
        SerialPortDialog dialog(settings, serialPortChoices({}));
        dialog.findChild<QComboBox*>(QStringLiteral("ports"))->setCurrentIndex(2);
        dialog.findChild<QComboBox*>(QStringLiteral("speeds"))->setCurrentIndex(7);
        dialog.save();
    }
    platform::QtSettings stored(ini);
    EXPECT_EQ(stored.readString("ComPort", ""), "COM3");
    EXPECT_EQ(stored.readInt("BaudRate", 0), 115200);
}

TEST(SerialPortDialog, ClosingWithoutOkWritesNothing)
{
    platform::MemorySettings settings;
    SerialPortDialog dialog(settings, serialPortChoices({}));
    dialog.show();
    dialog.findChild<QComboBox*>(QStringLiteral("speeds"))->setCurrentIndex(2);
    dialog.reject();
    EXPECT_EQ(settings.writeCount(), 0);
}

TEST(SerialPortDialog, PortListStartsWithComOneToFourThenTheDevicesFound)
{
    EXPECT_EQ(serialPortChoices({"/dev/ttyUSB0", "COM2", "/dev/ttyS0"}),
        (QStringList{"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0", "/dev/ttyS0"}));
    EXPECT_EQ(speedOfPosition(-1), -1);
    EXPECT_EQ(speedOfPosition(3), 14400);
}

} // namespace
} // namespace shell
