// Modbus TCP: requests behind an MBAP header on one connection to a server.
// The connection is made without blocking past a time-out, with TCP_NODELAY;
// when it fails or is lost it is made again after a back-off of 1 s doubling
// to 30 s. The loss and the return are each told once.
#pragma once

#include "core/modbus/transport.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Notices;
}

namespace core {

class TcpTransport final : public ModbusTransport {
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{1000};
    static constexpr std::chrono::milliseconds kFirstBackOff{1000};
    static constexpr std::chrono::milliseconds kLongestBackOff{30000};

    // host: a name or an address; the first connection is tried by the first transaction.
    TcpTransport(std::string host, int port, std::chrono::milliseconds replyTimeout, platform::Notices& notices,
        ModbusCounters* counters = nullptr);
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
    // One request and its reply PDU (function and what follows) into m_pdu.
    ModbusOutcome transact(std::uint8_t unit, ModbusFunction function, std::uint16_t reg, std::uint16_t value,
        std::size_t replyPduSize);
    bool connect(std::string& why);
    void lose(const std::string& why);
    void disconnect();

    std::string m_host;
    int m_port;
    std::string m_peer;
    std::chrono::milliseconds m_replyTimeout;
    platform::Notices& m_notices;
    ModbusCounters* m_counters;
    int m_fd = -1;
    std::uint16_t m_transaction = 0;
    bool m_lostTold = false;
    std::chrono::milliseconds m_backOff{kFirstBackOff};
    std::chrono::steady_clock::time_point m_nextConnect{};
    std::vector<std::uint8_t> m_pdu;
};

} // namespace core
