/*
 * Follows the stored port and speed into the dialog's selection and back, and checks the helpers
 * that build the port list and its texts. The tests pass their own device lists, so the results do
 * not depend on the machine's hardware. Settings in memory serve where one object is enough; an
 * ini file in a temporary directory is used where a second settings object must read what the
 * first one wrote.
 */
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

// An empty optional means that the key is not stored at all; an expected position of -1 means that
// nothing is selected.
struct OpeningCase {
    std::optional<std::string> port;
    std::optional<std::int64_t> speed;
    int portPosition;
    int speedPosition;
};

TEST(SerialPortDialog, OpeningSelectsTheFirstEntryBeginningWithTheStoredText)
{
    // The list is COM1 to COM4 at 0 to 3, then the USB device at 4. So "COM2" gives 1, and 19200
    // is the fifth speed, position 4.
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
        // A new dialog for each case, since the stored values are read in the constructor.
        SerialPortDialog dialog(settings, serialPortChoices({{"/dev/ttyUSB0", "FT232R USB UART, FTDI, USB 0403:6001"}}));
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
        // "COM7" begins no entry and no speed is stored, so both boxes open without a selection
        // and "ОК" has nothing to store.
        settings.writeString("ComPort", "COM7");
        SerialPortDialog dialog(settings, serialPortChoices({}));
        dialog.findChild<QPushButton*>(QStringLiteral("ok"))->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        platform::QtSettings stored(ini);
        // The default differs from the expected text, which tells a stored empty name from a
        // missing key.
        EXPECT_EQ(stored.readString("ComPort", "<absent>"), "");
        EXPECT_EQ(stored.readInt("BaudRate", 0), -1);
    }
    {
        platform::QtSettings settings(ini);
        SerialPortDialog dialog(settings, serialPortChoices({}));
        // Position 2 is "COM3" and speed position 7 is 115200, the last one.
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
    // Changes the selection first, so that the test would notice a write made on change or on
    // closing.
    dialog.findChild<QComboBox*>(QStringLiteral("speeds"))->setCurrentIndex(2);
    dialog.reject();
    EXPECT_EQ(settings.writeCount(), 0);
}

TEST(SerialPortDialog, PortListStartsWithComOneToFourThenTheDevicesFound)
{
    // "COM2" comes in as a device with details "x" but is already in the fixed part, so it adds no
    // entry. The order of the other devices is kept.
    const QList<SerialPortChoice> choices =
        serialPortChoices({{"/dev/ttyUSB0", "CP2102, Silicon Labs, USB 10c4:ea60"}, {"COM2", "x"}, {"/dev/ttyS0", ""}});
    QStringList names;
    for (const auto& c : choices)
        names.append(c.name);
    EXPECT_EQ(names, (QStringList{"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0", "/dev/ttyS0"}));
    // The entry at 1 is the fixed "COM2", not the device's, or its details would be "x".
    EXPECT_EQ(choices[1].details, "");
    EXPECT_EQ(speedOfPosition(-1), -1);
    EXPECT_EQ(speedOfPosition(3), 14400);
}

TEST(SerialPortDialog, DeviceDetailsStandBesideTheNameAndOnlyTheNameIsStored)
{
    // The inputs of serialPortDetails in order, then the text expected from them. The third case
    // has spaces around the description, which must be trimmed.
    const struct {
        const char* description;
        const char* maker;
        std::optional<quint16> vendor, product;
        const char* details;
    } cases[] = {
        {"FT232R USB UART", "FTDI", 0x0403, 0x6001, "FT232R USB UART, FTDI, USB 0403:6001"},
        {"", "", std::nullopt, std::nullopt, ""},                      // a built-in UART
        {" USB2.0-Serial ", "", 0x1a86, 0x7523, "USB2.0-Serial, USB 1a86:7523"},
        {"Arduino Uno", "Arduino Uno", 0x2341, std::nullopt, "Arduino Uno"}, // maker as description, half an id
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialPortDetails(c.description, c.maker, c.vendor, c.product), c.details) << c.description;
    // The dash appears only when there are details; a bare name stays as it is.
    EXPECT_EQ(serialPortEntryText({"/dev/ttyUSB0", "FT232R USB UART"}), "/dev/ttyUSB0 — FT232R USB UART");
    EXPECT_EQ(serialPortEntryText({"COM1", ""}), "COM1");

    platform::MemorySettings settings;
    settings.writeString("ComPort", "/dev/ttyUSB0");
    // The stored name has to match although the entry text is longer, because the dialog compares
    // bare names.
    SerialPortDialog dialog(settings, serialPortChoices({{"/dev/ttyUSB0", "FT232R USB UART, FTDI, USB 0403:6001"}}));
    const auto* ports = dialog.findChild<QComboBox*>(QStringLiteral("ports"));
    EXPECT_EQ(ports->currentText(), "/dev/ttyUSB0 — FT232R USB UART, FTDI, USB 0403:6001");
    dialog.save();
    // Saving without a change must write the name back without the details, or the next opening
    // would not find the port.
    EXPECT_EQ(settings.readString("ComPort", ""), "/dev/ttyUSB0");
}

} // namespace
} // namespace shell
