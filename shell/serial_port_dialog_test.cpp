/*
 * Checks the dialog and its list functions against settings the tests fill themselves. The device
 * list and the answer to whether a port exists are passed in, so the outcome does not depend on
 * the serial ports of the machine. Most dialog tests follow one path: write settings, open the
 * dialog, act on its widgets, then read the settings back. Widgets are found by object name, so
 * "ports", "speeds", "ok" and "cancel" must match the names set in the dialog's constructor.
 */
#include "shell/serial_port_dialog.h"

#include "platform/memory_settings.h"
#include "platform/qt_settings.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace shell {
namespace {

// After the four COM entries these stand at positions 4 and 5. A stored port that is not listed
// goes in front and moves them to 5 and 6.
const QList<SerialPortChoice> kDevices = {{"/dev/ttyUSB0", "FT232R USB UART, FTDI, USB 0403:6001"},
    {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "→ ttyUSB0"}};
// Only what a test names is there.
PortExists onlyThese(QStringList names)
{
    // The list is captured by copy, since the returned function outlives the parameter.
    // onlyThese({}) says no to every name.
    return [names](const QString& name) { return names.contains(name); };
}

// An absent port or speed means the key is not written at all, which differs from writing an empty
// or zero value.
struct OpeningCase {
    std::optional<std::string> port;
    std::optional<std::int64_t> speed;
    int portPosition;
    int speedPosition;
};

TEST(SerialPortDialog, OpeningSelectsTheStoredPortAndTheFirstSpeedBeginningWithTheStoredText)
{
    // Ports match by whole name and speeds by prefix. "COM" is therefore no match for "COM1" and
    // gets its own entry at 0, while 19200 selects position 4.
    const OpeningCase cases[] = {
        {std::nullopt, std::nullopt, 0, -1}, // nothing stored: the first port; "0" begins no speed
        {"COM2", 19200, 1, 4},
        {"COM7", 1, 0, 3},                   // not listed: an entry of its own, first; "1" begins "14400" first
        {"COM", 115200, 0, 7},
        {"/dev/ttyUSB0", 4800, 4, 1},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 9600, 5, 2},
        {"COM3", 7, 2, -1},                  // no speed begins with "7"
    };
    for (const OpeningCase& c : cases) {
        platform::MemorySettings settings;
        if (c.port)
            settings.writeString("ComPort", *c.port);
        if (c.speed)
            settings.writeInt("BaudRate", *c.speed);
        // Nothing exists here, so "COM7" and "COM" are shown with the missing mark; portName()
        // must still return the bare name.
        SerialPortDialog dialog(settings, kDevices, nullptr, onlyThese({}));
        EXPECT_EQ(dialog.portPosition(), c.portPosition) << c.port.value_or("<absent>");
        EXPECT_EQ(dialog.speedPosition(), c.speedPosition) << c.speed.value_or(-99);
        // With nothing stored there is no name to compare; the position check above covers that
        // case.
        if (c.port) {
            EXPECT_EQ(dialog.portName().toStdString(), *c.port);
        }
    }
}

// The port in use is never lost: not found, a by-id link, a pseudo-terminal
// (the demo's plant.tty) – "ОК" untouched stores exactly what was stored,
// and a speed the list does not offer stays too.
TEST(SerialPortDialog, OkWithoutAChangeKeepsThePortAndSpeedStored)
{
    QTemporaryDir dir;
    // The file is not created; onlyThese({pty}) below is what makes it count as present.
    const QString pty = dir.filePath(QStringLiteral("plant.tty"));
    const struct {
        QString port;
        std::optional<std::int64_t> speed;
        QString entry;
    } cases[] = {
        {"/dev/ttyUSB7", 9600, "/dev/ttyUSB7 (нет в системе)"},
        {pty, 115200, pty},
        {kDevices[1].name, std::nullopt, kDevices[1].name + " — → ttyUSB0"},
        {"/dev/ttyUSB0", 1200, "/dev/ttyUSB0 — FT232R USB UART, FTDI, USB 0403:6001"},
        {"COM4", 57600, "COM4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        const QString ini = dir.filePath(QStringLiteral("s.ini"));
        // Every case uses the same file. Without the removal, the by-id case, which stores no
        // speed, would find the 115200 of the case before it.
        QFile::remove(ini);
        {
            // The inner scope ends the first settings object before a second one opens the file,
            // so the checks below read what was saved rather than what the first object holds.
            platform::QtSettings settings(ini);
            settings.writeString("ComPort", c.port.toStdString());
            if (c.speed)
                settings.writeInt("BaudRate", *c.speed);
            SerialPortDialog dialog(settings, kDevices, nullptr, onlyThese({pty}));
            EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("ports"))->currentText(), c.entry);
            dialog.findChild<QPushButton*>(QStringLiteral("ok"))->click();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
        platform::QtSettings stored(ini);
        EXPECT_EQ(stored.readString("ComPort", "<absent>"), c.port.toStdString());
        // Compares optionals: where no speed was stored, the key must still be absent after "ОК".
        // The 1200 case selects no speed and must come back as 1200.
        EXPECT_EQ(stored.readInt("BaudRate"), c.speed);
    }

    // Another entry and speed are stored as chosen.
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    {
        // The file still holds "COM4" and 57600 from the last case. "COM4" is a listed name, so
        // nothing is put in front and index 2 is "COM3"; speed index 7 is 115200.
        platform::QtSettings settings(ini);
        SerialPortDialog dialog(settings, kDevices, nullptr, onlyThese({}));
        dialog.findChild<QComboBox*>(QStringLiteral("ports"))->setCurrentIndex(2);
        dialog.findChild<QComboBox*>(QStringLiteral("speeds"))->setCurrentIndex(7);
        dialog.save();
    }
    platform::QtSettings stored(ini);
    EXPECT_EQ(stored.readString("ComPort", ""), "COM3");
    EXPECT_EQ(stored.readInt("BaudRate", 0), 115200);
}

TEST(SerialPortDialog, ATypedPathIsStoredAndANameThatIsNoDeviceIsRefused)
{
    // Covers a full path, a path with blanks around it, a bare device name and a relative path
    // with a slash, which is the one refused.
    const struct {
        const char* typed;
        const char* stored; // nullptr: refused, nothing written
    } cases[] = {
        {"/tmp/run-1/plant.tty", "/tmp/run-1/plant.tty"},
        {"  /dev/pts/7 ", "/dev/pts/7"},
        {"ttyACM0", "ttyACM0"},
        {"run/plant.tty", nullptr},
    };
    for (const auto& c : cases) {
        platform::MemorySettings settings;
        settings.writeString("ComPort", "COM1");
        settings.writeInt("BaudRate", 9600);
        // Taken after the two setup writes, so a later difference can only come from the dialog.
        const int before = settings.writeCount();
        SerialPortDialog dialog(settings, kDevices, nullptr, onlyThese({}));
        // Changes the text but not the current index, which stays on "COM1"; portName() has to
        // notice the difference and take the typed text.
        dialog.findChild<QComboBox*>(QStringLiteral("ports"))->setEditText(QString::fromUtf8(c.typed));
        dialog.save();
        if (c.stored) {
            EXPECT_EQ(settings.readString("ComPort", ""), c.stored);
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(dialog.problem().isEmpty());
        } else {
            EXPECT_EQ(settings.writeCount(), before) << c.typed;
            EXPECT_NE(dialog.result(), QDialog::Accepted) << c.typed;
            // The message quotes the refused name, so the user sees which text was meant.
            EXPECT_TRUE(dialog.problem().contains(QString::fromUtf8(c.typed))) << dialog.problem().toStdString();
        }
    }
    platform::MemorySettings settings;
    SerialPortDialog dialog(settings, kDevices, nullptr, onlyThese({}));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("ok"));
    // With nothing stored the first entry, "COM1", is offered, so there is a name to save from the
    // start.
    EXPECT_TRUE(ok->isEnabled());
    // Blanks alone are trimmed to an empty name, which disables the button.
    dialog.findChild<QComboBox*>(QStringLiteral("ports"))->setEditText(QStringLiteral("  "));
    EXPECT_FALSE(ok->isEnabled());
}

TEST(SerialPortDialog, CancelAndClosingWithoutOkWriteNothing)
{
    // The second pass calls reject() directly, the slot that QDialog also uses for Escape and
    // closing the window.
    for (const bool cancelButton : {true, false}) {
        platform::MemorySettings settings;
        settings.writeString("ComPort", "/dev/ttyUSB0");
        const int before = settings.writeCount();
        SerialPortDialog dialog(settings, kDevices, nullptr, onlyThese({}));
        dialog.show();
        // Both selections are moved off their opening state first, to 9600 and "COM2", so there is
        // a change that must be dropped.
        dialog.findChild<QComboBox*>(QStringLiteral("speeds"))->setCurrentIndex(2);
        dialog.findChild<QComboBox*>(QStringLiteral("ports"))->setCurrentIndex(1);
        if (cancelButton) {
            auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("cancel"));
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
            cancel->click();
        } else {
            dialog.reject();
        }
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(settings.writeCount(), before) << cancelButton;
        EXPECT_EQ(settings.readString("ComPort", ""), "/dev/ttyUSB0");
    }
}

TEST(SerialPortDialog, TheStoredPortIsListedOnceAndMarkedOnlyWhenItIsNotThere)
{
    // present is what the existence check answers yes to, not what the scan found. "/dev/ttyUSB0"
    // is in the scan but not in present, and stays unmarked because a listed port is never asked
    // about.
    const struct {
        QString stored;
        QStringList present;
        QStringList names;
        bool missing;
    } cases[] = {
        {"/dev/ttyUSB3", {}, {"/dev/ttyUSB3", "COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0"}, true},
        {"/dev/pts/4", {"/dev/pts/4"}, {"/dev/pts/4", "COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0"}, false},
        {"/dev/ttyUSB0", {}, {"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0"}, false},
        {"", {}, {"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0"}, false},
    };
    for (const auto& c : cases) {
        const QList<SerialPortChoice> choices = serialPortChoices({kDevices[0]}, c.stored, onlyThese(c.present));
        QStringList names;
        for (const SerialPortChoice& p : choices)
            names << p.name;
        EXPECT_EQ(names, c.names) << c.stored.toStdString();
        // Looking at the front is enough: only a stored port put there can carry the mark.
        EXPECT_EQ(choices.front().missing, c.missing) << c.stored.toStdString();
    }
    EXPECT_EQ(serialPortEntryText({"/dev/ttyUSB3", {}, true}), "/dev/ttyUSB3 (нет в системе)");
}

TEST(SerialPortDialog, LinksByIdAreListedWithTheDeviceTheyLeadTo)
{
    QTemporaryDir dir;
    // Relative targets, in the form the system uses for by-id links. They need not exist, because
    // only the last part of the target is shown.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB1"), dir.filePath(QStringLiteral("usb-CH340_B-if00-port0"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyACM0"), dir.filePath(QStringLiteral("usb-Arduino_A-if00"))));
    // A plain file passes the directory filter and must be dropped by the link check.
    QFile plain(dir.filePath(QStringLiteral("not-a-link")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    const QList<SerialPortChoice> links = serialLinksIn(dir.path());
    ASSERT_EQ(links.size(), 2);
    // The Arduino link was made second but comes first, since the order is by name.
    EXPECT_EQ(links[0], (SerialPortChoice{dir.filePath(QStringLiteral("usb-Arduino_A-if00")), "→ ttyACM0"}));
    EXPECT_EQ(links[1], (SerialPortChoice{dir.filePath(QStringLiteral("usb-CH340_B-if00-port0")), "→ ttyUSB1"}));
    EXPECT_TRUE(serialLinksIn(dir.filePath(QStringLiteral("none"))).isEmpty());
}

TEST(SerialPortDialog, PortListStartsWithComOneToFourThenTheDevicesFound)
{
    // The scanned "COM2" repeats a fixed entry and is dropped together with its details, so
    // choices[1] keeps empty ones. No port is stored, so the default existence check is not
    // called.
    const QList<SerialPortChoice> choices =
        serialPortChoices({{"/dev/ttyUSB0", "CP2102, Silicon Labs, USB 10c4:ea60"}, {"COM2", "x"}, {"/dev/ttyS0", ""}});
    QStringList names;
    for (const auto& c : choices)
        names.append(c.name);
    EXPECT_EQ(names, (QStringList{"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0", "/dev/ttyS0"}));
    EXPECT_EQ(choices[1].details, "");
    EXPECT_EQ(speedOfPosition(-1), -1);
    EXPECT_EQ(speedOfPosition(3), 14400);
}

TEST(SerialPortDialog, DeviceDetailsStandBesideTheNameAndOnlyTheNameIsStored)
{
    // Between them the cases cover padding of 0x0403, no information at all, blanks around a
    // description, a maker equal to the description, and a vendor without a product.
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
    EXPECT_EQ(serialPortEntryText({"/dev/ttyUSB0", "FT232R USB UART"}), "/dev/ttyUSB0 — FT232R USB UART");
    EXPECT_EQ(serialPortEntryText({"COM1", ""}), "COM1");

    platform::MemorySettings settings;
    settings.writeString("ComPort", "/dev/ttyUSB0");
    SerialPortDialog dialog(settings, kDevices, nullptr, onlyThese({}));
    const auto* ports = dialog.findChild<QComboBox*>(QStringLiteral("ports"));
    // The box shows name and details together, while the stored value below must be the name
    // alone; otherwise the next start would look for a device called by the whole entry.
    EXPECT_EQ(ports->currentText(), "/dev/ttyUSB0 — FT232R USB UART, FTDI, USB 0403:6001");
    dialog.save();
    EXPECT_EQ(settings.readString("ComPort", ""), "/dev/ttyUSB0");
}

} // namespace
} // namespace shell
