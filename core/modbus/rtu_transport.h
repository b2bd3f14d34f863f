// Modbus RTU over one serial port: reads of holding and input registers
// (functions 03, 04) and Write Single Register (06). The link belongs to the
// polling thread: one per run, used by that thread alone.
#pragma once

#include "core/modbus/crc.h"
#include "core/modbus/link_event.h"
#include "core/modbus/pdu.h"
#include "core/modbus/protocol.h"
#include "core/modbus/transport.h"
#include "platform/serial_port.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
} // namespace platform

namespace core {

// ---- RTU frames: slave address, PDU, CRC (low byte first on the wire) ----

using ModbusFrame = std::array<std::uint8_t, 8>;

ModbusFrame rtuRequest(std::uint8_t slave, const RequestPdu& pdu);
// A request of function 03 or 04 for count registers from reg.
ModbusFrame readRegistersRequest(std::uint8_t slave, ModbusFunction function, std::uint16_t reg,
    std::uint16_t count);
// The request frame of function 06.
ModbusFrame writeRegisterRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);

// Length in bytes of the RTU reply to a read of count registers.
constexpr std::size_t rtuReadReplySize(std::size_t count) { return 1 + readReplyPduSize(count) + 2; }

// Checks an RTU reply to a read of values.size() registers in this order:
// slave, function and byte count (an exception reply is named by its code),
// length, CRC, then the PDU; on success stores the registers. reply holds
// what arrived, which may be shorter than a whole reply.
ModbusOutcome checkRtuReadReply(std::span<const std::uint8_t> reply, std::uint8_t slave,
    ModbusFunction function, std::span<std::uint16_t> values);

// Checks an RTU reply to the write request: a whole frame, a right CRC, and
// the echo of the request. On the line the echo is of the whole frame: with a
// right CRC, anything else (another slave or function too) is not the echo.
ModbusOutcome checkRtuWriteReply(std::span<const std::uint8_t> reply, const ModbusFrame& request);

// The speeds a station port may use, in bits per second.
bool isAcceptedSpeed(long long speed);

// Time on the wire of bytes at speed bits per second, 10 bits a character (8N1).
std::chrono::microseconds rtuWireTime(std::size_t bytes, long long speed);
// The silence between two frames: 3.5 characters of 11 bits, 1.75 ms above 19200 bit/s.
std::chrono::microseconds rtuFrameGap(long long speed);

class ModbusLink final : public ModbusTransport {
public:
    // The reply to a write must be complete within this time after the request has left.
    static constexpr std::chrono::milliseconds kReplyWindow{50};
    // Pause after every write, so that the slave sees a gap between frames.
    static constexpr std::chrono::milliseconds kPause{5};
    // Slave turnaround allowed to a read unless told otherwise.
    static constexpr std::chrono::milliseconds kDefaultReplyTimeout{100};
    // A line that hung up is opened again this often until it opens.
    static constexpr std::chrono::milliseconds kReopenInterval{3000};

    ModbusLink(std::unique_ptr<platform::SerialPort> port, platform::Clock& clock,
        ModbusCounters* counters = nullptr);
    ~ModbusLink() override;
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    // Opens the port. On failure (speed not accepted, port not usable) reports
    // OpenFailed to events and returns false; the link stays usable and every
    // transaction then fails. A port that is missing or busy (an adapter not
    // yet plugged in, a line still held by another process) is tried again by
    // maintain() every kReopenInterval, silently, and Opened is reported once
    // when it opens; a speed that is not accepted is not tried again.
    bool open(std::string_view portName, long long speed, LinkEvents events);
    bool isOpen() const;

    // The slave turnaround of a read; its reply window adds the reply's wire time.
    void setReplyTimeout(std::chrono::milliseconds timeout) { m_replyTimeout = timeout; }

    // One request and its reply. Succeeds only when 8 bytes came back within
    // the reply window, their CRC is right and they are the echo of the request.
    bool writeRegister(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) override;

    // Function 03 or 04. The reply is checked for slave, function, byte count
    // and CRC; an exception reply is reported with its code.
    ModbusOutcome readRegisters(std::uint8_t slave, ModbusFunction function, std::uint16_t reg,
        std::span<std::uint16_t> values) override;

    // When the line hung up (the far end closed, the adapter went away), the
    // port is closed at once and opened again here every kReopenInterval of
    // the clock; the loss and the return are each reported once to the events
    // given to open(). A port that did not open is tried here as well.
    void maintain() override;
    bool lost() const { return m_lost; }

    // Bytes that came after a transaction had ended are dropped before the
    // next request is sent; this gives the slave of that earlier transaction
    // once, so that the poller counts the failure against it.
    std::optional<std::uint8_t> takeLateSender() override;

    void close();

    // The last request sent and the reply bytes received by the last write.
    const ModbusFrame& lastRequest() const { return m_request; }
    const ModbusFrame& lastReply() const { return m_reply; }

private:
    // Reads and drops what the line carries until it has been silent for the
    // frame gap, for at most the wire time of a longest frame (a slave that
    // never falls silent must not hold the line). Returns the bytes dropped.
    std::size_t dropUntilSilent();
    // Before a request: whatever waits on the line came from the slave of the
    // last transaction, after its end; it is dropped and that slave noted.
    void clearLineBeforeRequest();
    // After a transaction: the outcome as the line's silence tells it. Bytes
    // right after a reply make it a longer frame than the one checked.
    ModbusOutcome settleLine(ModbusOutcome outcome);
    // After a transaction: a port that hung up is closed and given up to maintain().
    void checkHangUp();
    void report(LinkEvent event) const;

    std::unique_ptr<platform::SerialPort> m_port;
    platform::Clock& m_clock;
    ModbusCounters* m_counters;
    LinkEvents m_events;
    std::string m_portName;
    long long m_speed = 0;
    std::chrono::milliseconds m_replyTimeout{kDefaultReplyTimeout};
    bool m_lost = false;
    bool m_openPending = false; // open() failed on the port itself: maintain() tries again
    std::chrono::steady_clock::time_point m_nextReopen{};
    bool m_lineBusy = false; // the last wait for silence ended with the line still busy
    std::optional<std::uint8_t> m_lastSlave;
    std::optional<std::uint8_t> m_lateSender;
    std::array<std::uint8_t, 256> m_scratch{};
    ModbusFrame m_request{};
    ModbusFrame m_reply{};
    std::vector<std::uint8_t> m_readReply;
};

} // namespace core
