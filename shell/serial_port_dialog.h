// The serial port dialog: the port name and speed of the Modbus link, used at
// the next start of acquisition. The list holds the stored port (marked when
// the system has no such device now) and every serial device found; a port
// can also be typed (a path to a pseudo-terminal or a link). "ОК" writes
// "ComPort" and the chosen speed; "Отмена" and closing write nothing.
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace platform {
class Settings;
}

namespace shell {

// The speeds of the list, in list order.
inline constexpr int kSerialSpeeds[] = {2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};

// A port of the list: the name stored in "ComPort", and what the system
// knows of the device behind it (description, maker, USB ids), shown beside it.
struct SerialPortChoice {
    QString name;
    QString details;
    bool missing = false; // the stored port, with no such device now

    bool operator==(const SerialPortChoice&) const = default;
};

// Whether a stored port name names a device that is there now.
using PortExists = std::function<bool(const QString& name)>;
// The file system's answer: the device the name stands for exists.
bool portExistsNow(const QString& name);

// The port list: "COM1" … "COM4", then the serial devices found, each once.
// A stored port that is in neither comes first, marked missing when exists
// says it is not there.
QList<SerialPortChoice> serialPortChoices(const QList<SerialPortChoice>& devices, const QString& stored = {},
                                          const PortExists& exists = portExistsNow);
// The serial devices the system lists (QSerialPortInfo: ttyS, ttyUSB, ttyACM,
// ttyAMA …), by their path under /dev: ttyUSB*, then ttyACM*, then the
// others, each group in number order; then the links of /dev/serial/by-id.
QList<SerialPortChoice> presentSerialDevices();
// The links in dir (a /dev/serial/by-id), by name, each with the device it
// leads to as its details.
QList<SerialPortChoice> serialLinksIn(const QString& dir);
// "description, maker, USB vvvv:pppp", leaving out what is not known.
QString serialPortDetails(const QString& description, const QString& maker, std::optional<quint16> vendor,
                          std::optional<quint16> product);
// The list entry: the name, and the details after a dash when there are any;
// a missing port says so.
QString serialPortEntryText(const SerialPortChoice& choice);

// Index of the first entry that begins with prefix, or -1. An empty prefix
// matches the first entry of a non-empty list.
int firstEntryStartingWith(const QStringList& entries, const QString& prefix);

// The stored speed of a list position; no selection (-1) stays -1.
int speedOfPosition(int position);

class SerialPortDialog final : public QDialog {
    Q_OBJECT
public:
    // devices: the serial devices to offer (presentSerialDevices() when not
    // given); exists tells whether the stored port is there now.
    explicit SerialPortDialog(platform::Settings& settings, std::optional<QList<SerialPortChoice>> devices = {},
                              QWidget* parent = nullptr, PortExists exists = portExistsNow);

    int portPosition() const;
    int speedPosition() const;
    // The port "ОК" would store: the entry chosen, or the name typed.
    QString portName() const;
    const QList<SerialPortChoice>& choices() const { return m_choices; }

    // "ОК": writes "ComPort" and, when one is chosen, "BaudRate", and closes.
    // A name that cannot name a device is refused, and the dialog says why.
    void save();
    // Why the last "ОК" was refused; empty when it was not.
    QString problem() const;

private:
    platform::Settings& m_settings;
    QList<SerialPortChoice> m_choices;
    QComboBox* m_ports = nullptr;
    QComboBox* m_speeds = nullptr;
    QPushButton* m_ok = nullptr;
    QLabel* m_problem = nullptr;
};

} // namespace shell
