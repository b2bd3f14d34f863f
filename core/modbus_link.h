// Modbus RTU over one serial port, function 06 (Write Single Register) only.
// The link belongs to the polling thread: one per run, used by that thread alone.
#pragma once

#include "core/modbus_crc.h"
#include "platform/serial_port.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {
class Clock;
class Notices;
} // namespace platform

namespace core {

using ModbusFrame = std::array<std::uint8_t, 8>;

// The request frame of function 06; the CRC goes low byte first on the wire.
ModbusFrame writeRegisterRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);

// The speeds a station port may use, in bits per second.
bool isAcceptedSpeed(long long speed);

// The text the operator sees when the port cannot be opened.
std::string portOpenFailureMessage(std::string_view portName, long long speed);

// Counts of what happened on the line, over every run of a station; any
// thread may read them at any time.
struct ModbusCounters {
    std::atomic<std::uint64_t> transactions{0};  // Write register calls
    std::atomic<std::uint64_t> successes{0};
    std::atomic<std::uint64_t> portNotOpen{0};   // failed at once: no open port
    std::atomic<std::uint64_t> writeFailures{0}; // the request could not be sent
    std::atomic<std::uint64_t> noReply{0};       // reply missing or shorter than 8 bytes
    std::atomic<std::uint64_t> crcFailures{0};
    std::atomic<std::uint64_t> notEcho{0};       // correct CRC, but not the echo of the request
    std::atomic<bool> portOpen{false};           // the current run's port is open
};

class ModbusLink {
public:
    // The reply must be complete within this time after the request has left.
    static constexpr std::chrono::milliseconds kReplyWindow{50};
    // Pause after every transaction, so that the slave sees a gap between frames.
    static constexpr std::chrono::milliseconds kPause{5};

    ModbusLink(std::unique_ptr<platform::SerialPort> port, platform::Clock& clock,
        ModbusCounters* counters = nullptr);
    ~ModbusLink();
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    // Opens the port. On failure (speed not accepted, port not usable) shows
    // the failure message as a notice that does not wait and returns false; the link
    // stays usable and every transaction then fails.
    bool open(std::string_view portName, long long speed, platform::Notices& notices);
    bool isOpen() const;

    // One request and its reply. Succeeds only when 8 bytes came back within
    // the reply window, their CRC is right and they are the echo of the request.
    bool writeRegister(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);

    void close();

    // The last request sent and the reply bytes received by the last transaction.
    const ModbusFrame& lastRequest() const { return m_request; }
    const ModbusFrame& lastReply() const { return m_reply; }

private:
    std::unique_ptr<platform::SerialPort> m_port;
    platform::Clock& m_clock;
    ModbusCounters* m_counters;
    ModbusFrame m_request{};
    ModbusFrame m_reply{};
};

} // namespace core
