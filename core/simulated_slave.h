// A Modbus slave on the far side of a pseudo-terminal, for tests: the link
// opens devicePath() as its serial port, the slave answers every 8-byte
// request as told (echo, late, garbled, short, another frame, or not at all).
// Reads (03, 04) of any slave address are answered from its register maps,
// with exception 02 for a register it does not hold.
#pragma once

#include "core/modbus/rtu_transport.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace core::testing {

class SimulatedSlave {
public:
    enum class Reply {
        Echo,     // the request back, as a slave that wrote the register answers
        WrongCrc, // the echo with its last byte changed
        Short,    // the first 5 bytes of the echo
        NotEcho,  // a whole frame with a right CRC, for another value
        Silent,   // nothing
    };

    SimulatedSlave();
    ~SimulatedSlave();
    SimulatedSlave(const SimulatedSlave&) = delete;
    SimulatedSlave& operator=(const SimulatedSlave&) = delete;

    // The pseudo-terminal's device, to open as a serial port.
    const std::string& devicePath() const { return m_path; }

    void setReply(Reply reply, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // How the device at one slave address misbehaves on the line when it answers a read.
    struct Misbehaviour {
        std::size_t tail = 0;               // bytes it goes on sending right after its reply
        bool longFrame = false;             // its reply carries 255 data bytes, whatever was asked
        std::chrono::microseconds perByte{0}; // the pause before each byte it sends (0: all at once)
    };
    void setMisbehaviour(std::uint8_t unit, Misbehaviour m);

    // Registers that reads of function 03 (holding) or 04 (input) find from reg on.
    void setRegisters(ModbusFunction function, std::uint16_t reg, std::vector<std::uint16_t> values);

    // Every request received so far, and a wait for the first n of them.
    std::vector<ModbusFrame> requests() const;
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Bytes the slave has sent so far.
    std::size_t bytesSent() const;
    // Bytes sent that wait, unread, on the port's side of the line.
    std::size_t bytesWaiting() const;

private:
    void serve(std::stop_token stop);
    // The reply to a read request; the lock is held.
    std::vector<std::uint8_t> readReply(const ModbusFrame& request) const;

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_received;
    Reply m_reply = Reply::Echo;
    std::chrono::milliseconds m_delay{0};
    std::vector<ModbusFrame> m_requests;
    std::map<std::uint16_t, std::uint16_t> m_holding;
    std::map<std::uint16_t, std::uint16_t> m_input;
    std::map<std::uint8_t, Misbehaviour> m_misbehaviour;
    std::size_t m_sent = 0;
    std::jthread m_thread;
};

} // namespace core::testing
