// Modbus application layer shared by every transport: function codes, and
// the one error model that the RTU line and the TCP connection both report in.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace core {

enum class ModbusFunction : std::uint8_t {
    ReadHoldingRegisters = 0x03,
    ReadInputRegisters = 0x04,
    WriteSingleRegister = 0x06,
};

// A read request may ask for at most this many registers (the reply's byte
// count must fit in one byte and the frame in 256 bytes).
inline constexpr int kMaxReadRegisters = 125;

// What ended a transaction.
enum class ModbusError {
    None,
    PortNotOpen,  // no open port or no connection: nothing was sent
    NotSent,      // the request could not be sent
    NoReply,      // nothing, or less than a whole reply, within the reply window
    BadCrc,
    NotEcho,      // function 06: right CRC, but not the echo of the request
    Exception,    // the slave answered with function | 0x80 and an exception code
    BadReply,     // a reply for another slave, function, length or transaction
};

struct ModbusOutcome {
    ModbusError error = ModbusError::None;
    std::uint8_t exceptionCode = 0; // with ModbusError::Exception

    bool ok() const { return error == ModbusError::None; }
    // The slave itself answered (a good reply or an exception): it is on the line.
    bool slaveAnswered() const { return error == ModbusError::None || error == ModbusError::Exception; }
};

// The name of an exception code ("недопустимый адрес данных" for 2).
std::string modbusExceptionName(std::uint8_t code);
// The outcome in the station's language, as status lines show it.
std::string modbusOutcomeText(const ModbusOutcome& outcome);

// Counts of what happened on one transport (the serial line, or the TCP
// connection), over every run of a station; any thread may read them.
struct ModbusCounters {
    std::atomic<std::uint64_t> transactions{0};  // requests asked for
    std::atomic<std::uint64_t> successes{0};
    std::atomic<std::uint64_t> portNotOpen{0};   // failed at once: no open port or connection
    std::atomic<std::uint64_t> writeFailures{0}; // the request could not be sent
    std::atomic<std::uint64_t> noReply{0};       // reply missing or shorter than expected
    std::atomic<std::uint64_t> crcFailures{0};
    std::atomic<std::uint64_t> notEcho{0};       // correct CRC, but not the echo of the request
    std::atomic<std::uint64_t> exceptions{0};    // exception replies
    std::atomic<std::uint64_t> badReplies{0};    // wrong slave, function, length or transaction
    std::atomic<bool> portOpen{false};           // the current run's port is open (connection is up)
    std::atomic<bool> portLost{false};           // the line hung up and is being opened again
    std::atomic<std::uint64_t> pollingPasses{0}; // passes the polling thread finished: its heartbeat
};

// Adds one transaction with its outcome to counters (when given).
void countOutcome(ModbusCounters* counters, const ModbusOutcome& outcome);

} // namespace core
