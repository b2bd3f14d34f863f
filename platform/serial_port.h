// A serial port as the Modbus link needs it: opened by name with fixed line
// settings, purged in both directions, written in one piece, read against a
// deadline. Tests put a pseudo-terminal or a simulated device behind it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens the port for exclusive use at speed bits per second, 8 data bits,
    // no parity, 1 stop bit, no flow control, DTR and RTS on. Returns false,
    // with the reason in *error when given, if the port cannot be used.
    virtual bool open(std::string_view name, int speed, std::string* error = nullptr) = 0;
    virtual bool isOpen() const = 0;

    // Drops whatever waits in the input and output queues.
    virtual void purge() = 0;

    // Writes all bytes and returns once they have left the port (or failed).
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;

    // Reads until buffer is full or timeout has passed since the call;
    // returns the number of bytes read.
    virtual std::size_t read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;

    // The far end hung up since the port was opened (a USB adapter pulled, a
    // pseudo-terminal's other side closed): nothing will pass until the port
    // is closed and opened again.
    virtual bool hungUp() const { return false; }

    virtual void close() = 0;
};

// The device path for a stored port name: "COM1" … "COM256" are /dev/ttyS0 …
// /dev/ttyS255, a name starting with "/" is a path as it stands, any other
// name is looked up under /dev/. Empty when the name cannot name a device
// (empty, or a relative name with a "/" in it).
std::string serialDevicePath(std::string_view name);

// A port on a POSIX terminal device (termios).
class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort() = default;
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool open(std::string_view name, int speed, std::string* error = nullptr) override;
    bool isOpen() const override { return m_fd >= 0; }
    void purge() override;
    bool write(std::span<const std::uint8_t> bytes) override;
    std::size_t read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override;
    bool hungUp() const override { return m_hungUp; }
    void close() override;

private:
    int m_fd = -1;
    bool m_hungUp = false;
};

// A fresh, closed POSIX port.
std::unique_ptr<SerialPort> makePosixSerialPort();

} // namespace platform
