// Modbus TCP: requests behind an MBAP header on one connection to a server.
// The connection is made without blocking past a time-out, with TCP_NODELAY;
// when it fails or is lost it is made again after a back-off of 1 s doubling
// to 30 s. The back-off starts again from 1 s only once the server has
// answered a request: a server that accepts and then drops the connection is
// not connected to every second. The loss is reported once, and the return
// once the server answers again (a connection alone is not a return).
#pragma once

#include "core/modbus/link_event.h"
#include "core/modbus/pdu.h"
#include "core/modbus/transport.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {
class Clock;
} // namespace platform

namespace core {

// ---- MBAP frames: transaction, protocol 0, length, unit, then the PDU ----

inline constexpr std::size_t kMbapHeaderSize = 7;

using MbapRequest = std::array<std::uint8_t, kMbapHeaderSize + 5>;

MbapRequest mbapRequest(std::uint16_t transaction, std::uint8_t unit, const RequestPdu& pdu);
// A request of function 03/04 (value = register count) or 06 (value = the
// value to write) behind its MBAP header.
MbapRequest mbapRequest(std::uint16_t transaction, std::uint8_t unit, ModbusFunction function, std::uint16_t reg,
    std::uint16_t value);

// Checks the unit and the PDU of the reply that carries the request's
// transaction: another unit is a bad reply, the rest is the PDU's check.
ModbusOutcome checkMbapReadReply(std::uint8_t replyUnit, std::span<const std::uint8_t> pdu, std::uint8_t unit,
    ModbusFunction function, std::span<std::uint16_t> values);
ModbusOutcome checkMbapWriteReply(std::uint8_t replyUnit, std::span<const std::uint8_t> pdu, std::uint8_t unit,
    const RequestPdu& request);

class TcpTransport final : public ModbusTransport {
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{1000};
    static constexpr std::chrono::milliseconds kFirstBackOff{1000};
    static constexpr std::chrono::milliseconds kLongestBackOff{30000};

    // host: a name or an address; the first connection is tried by the first
    // transaction. The back-off runs on clock when given, else on the steady clock.
    TcpTransport(std::string host, int port, std::chrono::milliseconds replyTimeout, LinkEvents events,
        ModbusCounters* counters = nullptr, const platform::Clock* clock = nullptr);
    ~TcpTransport() override;
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    ModbusOutcome readRegisters(std::uint8_t unit, ModbusFunction function, std::uint16_t reg,
        std::span<std::uint16_t> values) override;
    bool writeRegister(std::uint8_t unit, std::uint16_t reg, std::uint16_t value) override;
    // Connects when no connection is up and the back-off has run out.
    void maintain() override;

    bool connected() const { return m_fd >= 0; }
    // "host:port", as messages name the server.
    const std::string& peerName() const { return m_peer; }

private:
    // One request and the reply that carries its transaction: its unit into
    // m_replyUnit, its PDU (function and what follows) into m_pdu.
    ModbusOutcome transact(std::uint8_t unit, const RequestPdu& request);
    bool connect(LinkEvent& why);
    void lose(LinkReason reason, std::string systemError = {});
    void lose(LinkEvent why);
    void disconnect();
    // A reply of the server came: the connection is whole again.
    void answered();
    std::chrono::steady_clock::time_point monotonicNow() const;

    std::string m_host;
    int m_port;
    std::string m_peer;
    std::chrono::milliseconds m_replyTimeout;
    LinkEvents m_events;
    ModbusCounters* m_counters;
    const platform::Clock* m_clock;
    int m_fd = -1;
    std::uint16_t m_transaction = 0;
    bool m_lostTold = false;
    std::chrono::milliseconds m_backOff{kFirstBackOff};
    std::chrono::steady_clock::time_point m_nextConnect{};
    std::uint8_t m_replyUnit = 0;
    std::vector<std::uint8_t> m_pdu;
};

} // namespace core
