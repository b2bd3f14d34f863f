/*
 * Carries Modbus RTU requests over a serial port, one at a time, and accepts a reply only when it
 * passes every check. open() comes first, as it stores the port name, speed and notices that later
 * calls use. Both transactions purge the port, write the frame, read under a time limit, purge
 * again, count the outcome, look for a hang-up and sleep out the gap between frames. A hang-up
 * closes the port and sets m_lost; until maintain() has opened it again, transactions end in
 * PortNotOpen.
 */
#include "core/modbus_link.h"

#include "platform/clock.h"
#include "platform/notices.h"

#include <algorithm>

namespace core {

ModbusFrame writeRegisterRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value)
{
    ModbusFrame f{slave, 0x06, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg & 0xFF),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF), 0, 0};
    // Only the first six bytes are covered. Slave 1, register 0x1000 and value 123 give 0x29CD,
    // sent as CD 29.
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

std::chrono::microseconds rtuWireTime(std::size_t bytes, long long speed)
{
    if (speed <= 0)
        return std::chrono::microseconds(0);
    // Adding speed - 1 rounds up, so a wait is never shorter than the bytes need: 7 bytes at 9600
    // are 70 bits, 7291.67 µs, returned as 7292.
    return std::chrono::microseconds((static_cast<long long>(bytes) * 10 * 1'000'000 + speed - 1) / speed);
}

std::chrono::microseconds rtuFrameGap(long long speed)
{
    if (speed > 19200 || speed <= 0)
        return std::chrono::microseconds(1750);
    // 35 * 11 * 100'000 is 3.5 * 11 bits in millionths, kept in whole numbers. At 9600 the result
    // is 4010.4 µs, rounded up to 4011.
    return std::chrono::microseconds((35 * 11 * 100'000 + speed - 1) / speed);
}

ModbusLink::ModbusLink(std::unique_ptr<platform::SerialPort> port, platform::Clock& clock, ModbusCounters* counters)
    : m_port(std::move(port))
    , m_clock(clock)
    , m_counters(counters)
{
}

ModbusLink::~ModbusLink()
{
    // close() also writes to the counters, so they must outlive the link.
    close();
}

bool ModbusLink::open(std::string_view portName, long long speed, platform::Notices& notices)
{
    m_notices = &notices;
    m_portName = std::string(portName);
    m_speed = speed;
    m_lost = false;
    // An unaccepted speed stops the chain before the port is touched, and the cast to int sees
    // only listed speeds. As m_lost is already false, maintain() does not retry an opening that
    // failed here.
    const bool opened = m_port && isAcceptedSpeed(speed) && m_port->open(portName, static_cast<int>(speed));
    if (m_counters) {
        m_counters->portOpen.store(opened, std::memory_order_relaxed);
        m_counters->portLost.store(false, std::memory_order_relaxed);
    }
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
    // Cleared before the port is checked, so that lastReply() never shows the reply to an earlier
    // write.
    m_reply.fill(0);
    if (!isOpen()) {
        countOutcome(m_counters, {ModbusError::PortNotOpen});
        return false;
    }

    // Move the bytes: nothing left over from an earlier exchange may be taken
    // for this reply, and nothing of this one may be left for the next.
    m_port->purge();
    const bool sent = m_port->write(m_request);
    // A reply cut short counts as NoReply below, even though some bytes came.
    const std::size_t got = sent ? m_port->read(m_reply, kReplyWindow) : 0;
    m_port->purge();

    // Check what came back: a whole frame, a right CRC, and the echo that
    // function 06 answers with when the register was written.
    const ModbusError error = !sent  ? ModbusError::NotSent
        : got < m_reply.size()       ? ModbusError::NoReply
        : modbusCrc(m_reply) != 0    ? ModbusError::BadCrc
        : m_reply != m_request       ? ModbusError::NotEcho
                                     : ModbusError::None;
    countOutcome(m_counters, {error});
    checkHangUp();

    // The longer of the two pauses wins: at 9600 the gap of 4011 µs rounds up to 5 ms, equal to
    // kPause, while at 2400 it is 16042 µs and the sleep is 17 ms.
    m_clock.sleepFor(std::max(kPause, std::chrono::ceil<std::chrono::milliseconds>(rtuFrameGap(m_speed))));
    return error == ModbusError::None;
}

ModbusOutcome ModbusLink::readRegisters(std::uint8_t slave, ModbusFunction function, std::uint16_t reg,
    std::span<std::uint16_t> values)
{
    const ModbusFrame request
        = readRegistersRequest(slave, function, reg, static_cast<std::uint16_t>(values.size()));
    if (!isOpen()) {
        countOutcome(m_counters, {ModbusError::PortNotOpen});
        return {ModbusError::PortNotOpen};
    }
    const std::size_t whole = rtuReadReplySize(values.size());
    m_readReply.assign(whole, 0);

    m_port->purge();
    ModbusOutcome outcome;
    if (!m_port->write(request)) {
        outcome = {ModbusError::NotSent};
    } else {
        // The reply window runs from the moment the request has left: the
        // slave's turnaround plus the time the whole reply needs on the wire.
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + m_replyTimeout + rtuWireTime(whole, m_speed);
        // Both reads draw on the same deadline, so the second gets only what the first has left.
        // Rounding up keeps the last part of a millisecond, and the floor of 0 stops a passed
        // deadline from giving a negative time-out.
        auto left = [&] {
            return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                std::chrono::milliseconds(0));
        };
        // The first five bytes tell an exception reply (which ends there) from
        // a reply with data; only then is the rest awaited.
        std::span<std::uint8_t> buffer(m_readReply);
        std::size_t got = m_port->read(buffer.first(5), left());
        const bool isException = got == 5 && (m_readReply[1] & 0x80) != 0;
        // The rest is awaited only if these bytes begin the expected reply, for two registers a
        // byte count of 4. Otherwise waiting would only use up the window, and the check below
        // judges the five bytes as they are.
        if (got == 5 && !isException && m_readReply[0] == slave
            && m_readReply[1] == static_cast<std::uint8_t>(function) && m_readReply[2] == 2 * values.size())
            got += m_port->read(buffer.subspan(5), left());
        // Only the bytes received are passed on, so the zeros that fill the rest of the buffer are
        // not taken for data.
        outcome = checkRtuReadReply(buffer.first(got), slave, function, values);
    }
    m_port->purge();
    countOutcome(m_counters, outcome);
    checkHangUp();
    m_clock.sleepFor(std::chrono::ceil<std::chrono::milliseconds>(rtuFrameGap(m_speed)));
    return outcome;
}

void ModbusLink::checkHangUp()
{
    if (!m_port || !m_port->hungUp())
        return;
    // With the port closed, later transactions return before they reach this method, which is why
    // the loss is told once.
    m_port->close();
    m_lost = true;
    m_nextReopen = std::chrono::steady_clock::now() + kReopenInterval;
    if (m_counters) {
        m_counters->portOpen.store(false, std::memory_order_relaxed);
        m_counters->portLost.store(true, std::memory_order_relaxed);
    }
    if (m_notices)
        m_notices->notify("Порт " + m_portName + " потерян (линия оборвалась); он открывается заново каждые "
            + std::to_string(kReopenInterval.count() / 1000) + " с");
}

void ModbusLink::maintain()
{
    if (!m_lost || !m_port || std::chrono::steady_clock::now() < m_nextReopen)
        return;
    if (!m_port->open(m_portName, static_cast<int>(m_speed))) {
        // A failed attempt gives no notice; it only moves the next one a full interval on.
        m_nextReopen = std::chrono::steady_clock::now() + kReopenInterval;
        return;
    }
    m_lost = false;
    if (m_counters) {
        m_counters->portOpen.store(true, std::memory_order_relaxed);
        m_counters->portLost.store(false, std::memory_order_relaxed);
    }
    if (m_notices)
        m_notices->notify("Порт " + m_portName + " снова открыт");
}

void ModbusLink::close()
{
    if (m_port)
        m_port->close();
    // portLost stands for a line that hung up, so a port closed on request shows as neither open
    // nor lost.
    if (m_counters) {
        m_counters->portOpen.store(false, std::memory_order_relaxed);
        m_counters->portLost.store(false, std::memory_order_relaxed);
    }
}

} // namespace core
