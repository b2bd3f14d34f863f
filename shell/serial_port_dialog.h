// The serial port dialog: the port name and speed of the Modbus link, used at
// the next start of acquisition. "ОК" writes "ComPort" and "BaudRate"; closing
// it any other way writes nothing. There is no cancel button.
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

#include <optional>

#include <string>

class QComboBox;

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

    bool operator==(const SerialPortChoice&) const = default;
};

// The port list: "COM1" … "COM4", then the serial devices found on the machine
// (USB adapters first), each once.
QList<SerialPortChoice> serialPortChoices(const QList<SerialPortChoice>& devices);
// The serial devices the system lists (QSerialPortInfo), by their path under /dev:
// ttyUSB*, then ttyACM*, then the others, each group in number order.
QList<SerialPortChoice> presentSerialDevices();
// "description, maker, USB vvvv:pppp", leaving out what is not known.
QString serialPortDetails(const QString& description, const QString& maker, std::optional<quint16> vendor,
                          std::optional<quint16> product);
// The list entry: the name, and the details after a dash when there are any.
QString serialPortEntryText(const SerialPortChoice& choice);

// Index of the first entry that begins with prefix, or -1. An empty prefix
// matches the first entry of a non-empty list.
int firstEntryStartingWith(const QStringList& entries, const QString& prefix);

// The stored speed of a list position; no selection (-1) stays -1.
int speedOfPosition(int position);

class SerialPortDialog final : public QDialog {
    Q_OBJECT
public:
    // ports: the port list to offer (serialPortChoices of the present devices
    // when empty).
    explicit SerialPortDialog(platform::Settings& settings, QList<SerialPortChoice> ports = {},
                              QWidget* parent = nullptr);

    int portPosition() const;
    int speedPosition() const;

    // "ОК": writes "ComPort" and "BaudRate" and closes.
    void save();

private:
    platform::Settings& m_settings;
    QList<SerialPortChoice> m_choices;
    QComboBox* m_ports = nullptr;
    QComboBox* m_speeds = nullptr;
};

} // namespace shell
