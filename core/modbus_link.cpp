#include "core/modbus_link.h"

#include "platform/clock.h"
#include "platform/notices.h"

#include <algorithm>

namespace core {

namespace {

void bump(std::atomic<std::uint64_t>& c)
{
    c.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

ModbusFrame writeRegisterRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value)
{
    ModbusFrame f{slave, 0x06, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg & 0xFF),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF), 0, 0};
    const std::uint16_t crc = modbusCrc(std::span(f).first(6));
    // The low byte of the CRC goes first on the wire.
    f[6] = static_cast<std::uint8_t>(crc & 0xFF);
    f[7] = static_cast<std::uint8_t>(crc >> 8);
    return f;
}

bool isAcceptedSpeed(long long speed)
{
    constexpr long long kSpeeds[] = {2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
    return std::find(std::begin(kSpeeds), std::end(kSpeeds), speed) != std::end(kSpeeds);
}

std::string portOpenFailureMessage(std::string_view portName, long long speed)
{
    return "Ошибка!!!" + std::string(portName) + " небыл открыт  на скорости " + std::to_string(speed);
}

ModbusLink::ModbusLink(std::unique_ptr<platform::SerialPort> port, platform::Clock& clock, ModbusCounters* counters)
    : m_port(std::move(port))
    , m_clock(clock)
    , m_counters(counters)
{
}

ModbusLink::~ModbusLink()
{
    close();
}

bool ModbusLink::open(std::string_view portName, long long speed, platform::Notices& notices)
{
    const bool opened = m_port && isAcceptedSpeed(speed) && m_port->open(portName, static_cast<int>(speed));
    if (m_counters)
        m_counters->portOpen.store(opened, std::memory_order_relaxed);
    if (!opened)
        notices.notify(portOpenFailureMessage(portName, speed));
    return opened;
}

bool ModbusLink::isOpen() const
{
    return m_port && m_port->isOpen();
}

bool ModbusLink::writeRegister(std::uint8_t slave, std::uint16_t reg, std::uint16_t value)
{
    // Build the frame.
    m_request = writeRegisterRequest(slave, reg, value);
    m_reply.fill(0);
    if (m_counters)
        bump(m_counters->transactions);
    if (!isOpen()) {
        if (m_counters)
            bump(m_counters->portNotOpen);
        return false;
    }

    // Move the bytes: nothing left over from an earlier exchange may be taken
    // for this reply, and nothing of this one may be left for the next.
    m_port->purge();
    const bool sent = m_port->write(m_request);
    const std::size_t got = sent ? m_port->read(m_reply, kReplyWindow) : 0;
    m_port->purge();

    // Check what came back: a whole frame, a right CRC, and the echo that
    // function 06 answers with when the register was written.
    enum class Outcome { Done, NotSent, NoReply, BadCrc, NotEcho };
    const Outcome outcome = !sent        ? Outcome::NotSent
        : got < m_reply.size()           ? Outcome::NoReply
        : modbusCrc(m_reply) != 0        ? Outcome::BadCrc
        : m_reply != m_request           ? Outcome::NotEcho
                                         : Outcome::Done;
    if (m_counters) {
        switch (outcome) {
        case Outcome::Done: bump(m_counters->successes); break;
        case Outcome::NotSent: bump(m_counters->writeFailures); break;
        case Outcome::NoReply: bump(m_counters->noReply); break;
        case Outcome::BadCrc: bump(m_counters->crcFailures); break;
        case Outcome::NotEcho: bump(m_counters->notEcho); break;
        }
    }

    m_clock.sleepFor(kPause);
    return outcome == Outcome::Done;
}

void ModbusLink::close()
{
    if (m_port)
        m_port->close();
    if (m_counters)
        m_counters->portOpen.store(false, std::memory_order_relaxed);
}

} // namespace core
