// The serial port dialog: the port name and speed of the Modbus link, used at
// the next start of acquisition. "ОК" writes "ComPort" and "BaudRate"; closing
// it any other way writes nothing. There is no cancel button.
#pragma once

#include <QDialog>
#include <QStringList>

#include <string>

class QComboBox;

namespace platform {
class Settings;
}

namespace shell {

// The speeds of the list, in list order.
inline constexpr int kSerialSpeeds[] = {2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};

// The port list: "COM1" … "COM4", then the serial devices found on the machine
// (USB adapters first), each once.
QStringList serialPortChoices(const QStringList& devices);
// The serial devices present under /dev: ttyUSB*, ttyACM*, and the ttyS*
// that have a UART behind them.
QStringList presentSerialDevices();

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
    explicit SerialPortDialog(platform::Settings& settings, QStringList ports = {}, QWidget* parent = nullptr);

    int portPosition() const;
    int speedPosition() const;

    // "ОК": writes "ComPort" and "BaudRate" and closes.
    void save();

private:
    platform::Settings& m_settings;
    QComboBox* m_ports = nullptr;
    QComboBox* m_speeds = nullptr;
};

} // namespace shell
