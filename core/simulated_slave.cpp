/*
 * Plays a Modbus device on the master side of a pseudo-terminal, while the code under test opens
 * the other side as its port. A single thread collects 8-byte requests, records each one, builds
 * the reply that the current settings ask for and sends it, at once or byte by byte. Tests change
 * settings and read records from other threads, so both are shared under one mutex. The thread
 * copies what it needs under that lock and sleeps and writes without it.
 */
#include "core/simulated_slave.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace core::testing {

SimulatedSlave::SimulatedSlave()
{
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw on both sides at once, so that no byte is echoed or translated
    // before the port under test sets its own line settings.
    termios tio{};
    // The slave side stays open here for the object's whole life, so the line survives when the
    // port under test closes its own descriptor.
    tcgetattr(m_slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_slave, TCSANOW, &tio);
    m_path = ttyname(m_slave);
    // Non-blocking, so that a read or write in the thread returns at once and the stop request
    // gets tested again.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Started last, when the descriptors it uses are ready.
    m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
}

SimulatedSlave::~SimulatedSlave()
{
    m_thread.request_stop();
    // The thread must be gone before the descriptors close, or it could use a closed one. A reply
    // delay under way is slept out first.
    m_thread.join();
    ::close(m_master);
    ::close(m_slave);
}

// Takes effect from the next complete request; a reply already being prepared keeps the old
// settings.
void SimulatedSlave::setReply(Reply reply, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_reply = reply;
    m_delay = delay;
}

void SimulatedSlave::setMisbehaviour(std::uint8_t unit, Misbehaviour m)
{
    std::lock_guard lock(m_mutex);
    m_misbehaviour[unit] = m;
}

void SimulatedSlave::setRegisters(ModbusFunction function, std::uint16_t reg, std::vector<std::uint16_t> values)
{
    std::lock_guard lock(m_mutex);
    // Any function other than reading input registers selects the holding registers.
    auto& map = function == ModbusFunction::ReadInputRegisters ? m_input : m_holding;
    for (const std::uint16_t v : values)
        map[reg++] = v;
}

std::vector<std::uint8_t> SimulatedSlave::readReply(const ModbusFrame& request) const
{
    const auto& map = request[1] == 0x04 ? m_input : m_holding;
    const auto first = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
    const int count = request[4] << 8 | request[5];
    // A read of 2 registers gives 3 leading bytes, 4 data bytes and 2 of CRC, 9 in all. The byte
    // count fits its single byte up to 127 registers.
    std::vector<std::uint8_t> reply{request[0], request[1], static_cast<std::uint8_t>(2 * count)};
    for (int k = 0; k < count; ++k) {
        const auto it = map.find(static_cast<std::uint16_t>(first + k));
        if (it == map.end()) {
            // One unknown register discards the data gathered so far: function 03 then answers 83
            // with code 02.
            reply = {request[0], static_cast<std::uint8_t>(request[1] | 0x80), 0x02};
            break;
        }
        reply.push_back(static_cast<std::uint8_t>(it->second >> 8));
        reply.push_back(static_cast<std::uint8_t>(it->second & 0xFF));
    }
    const std::uint16_t crc = modbusCrc(reply);
    // Modbus sends the CRC low byte first, unlike the register values.
    reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    return reply;
}

std::vector<ModbusFrame> SimulatedSlave::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool SimulatedSlave::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Returns at once if n requests are already there, and false if the time runs out. Requests
    // count from construction, not from this call.
    return m_received.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
}

std::size_t SimulatedSlave::bytesSent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::size_t SimulatedSlave::bytesWaiting() const
{
    int n = 0;
    // Asks the terminal how many bytes are queued without taking them; a failed call counts as 0.
    return ::ioctl(m_slave, TIOCINQ, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

void SimulatedSlave::serve(std::stop_token stop)
{
    ModbusFrame frame{};
    std::size_t have = 0;
    while (!stop.stop_requested()) {
        pollfd p{m_master, POLLIN, 0};
        // The 10 ms limit lets the loop notice a stop on a quiet line.
        if (::poll(&p, 1, 10) <= 0)
            continue;
        // A request may arrive in pieces, so bytes gather until 8 are there. Requests are told
        // apart by this count alone.
        const ssize_t n = ::read(m_master, frame.data() + have, frame.size() - have);
        if (n <= 0)
            continue;
        have += static_cast<std::size_t>(n);
        if (have < frame.size())
            continue;
        have = 0;

        Reply reply;
        std::chrono::milliseconds delay;
        Misbehaviour misbehaviour;
        std::vector<std::uint8_t> answer(frame.begin(), frame.end());
        const bool isRead = frame[1] == 0x03 || frame[1] == 0x04;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(frame);
            reply = m_reply;
            delay = m_delay;
            if (isRead)
                answer = readReply(frame);
            if (const auto it = m_misbehaviour.find(frame[0]); isRead && it != m_misbehaviour.end())
                misbehaviour = it->second;
        }
        // Waiters wake before the reply is sent, so a test that saw the request cannot assume the
        // reply is out.
        m_received.notify_all();

        std::size_t length = answer.size();
        // Short and NotEcho have no effect on reads, which get their normal data reply instead.
        if (isRead && reply != Reply::Silent && reply != Reply::WrongCrc)
            reply = Reply::Echo; // the data reply as built
        switch (reply) {
        case Reply::Echo:
            break;
        case Reply::WrongCrc:
            answer.back() ^= 0x01;
            break;
        case Reply::Short:
            // Only the length changes here; the resize below does the cutting.
            length = 5;
            break;
        case Reply::NotEcho: {
            // A request to write 5 is answered as if 6 had been written, with a valid CRC; 65535
            // wraps to 0.
            const ModbusFrame other = writeRegisterRequest(frame[0], static_cast<std::uint16_t>(frame[2] << 8 | frame[3]),
                static_cast<std::uint16_t>((frame[4] << 8 | frame[5]) + 1));
            answer.assign(other.begin(), other.end());
            break;
        }
        case Reply::Silent:
            continue;
        }
        if (misbehaviour.longFrame) {
            // Replaces whatever was built, even a reply with a wrong CRC. It comes to 3 + 255 + 2
            // = 260 bytes, more than the 256 an RTU frame may have.
            answer.assign({frame[0], frame[1], 255});
            answer.resize(3 + 255, 0x11);
            const std::uint16_t crc = modbusCrc(answer);
            answer.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            answer.push_back(static_cast<std::uint8_t>(crc >> 8));
            length = answer.size();
        }
        answer.resize(length);
        // The tail follows the finished reply and is not covered by its CRC.
        answer.resize(answer.size() + misbehaviour.tail, 0x55);
        length = answer.size();
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        // A paced reply goes out a byte at a time, as a slow line carries it.
        const std::size_t step = misbehaviour.perByte.count() > 0 ? 1 : length;
        for (std::size_t at = 0; at < length && !stop.stop_requested(); at += step) {
            if (misbehaviour.perByte.count() > 0)
                std::this_thread::sleep_for(misbehaviour.perByte);
            const ssize_t w = ::write(m_master, answer.data() + at, std::min(step, length - at));
            std::lock_guard lock(m_mutex);
            // Counts only bytes the terminal accepted.
            if (w > 0)
                m_sent += static_cast<std::size_t>(w);
        }
    }
}

} // namespace core::testing
