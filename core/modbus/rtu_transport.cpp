#include "core/modbus/rtu_transport.h"

#include "platform/clock.h"

#include <algorithm>
#include <utility>

namespace core {

namespace {

constexpr std::size_t kCrcSize = 2;
// The longest RTU frame: address, PDU of at most 253 bytes, CRC.
constexpr std::size_t kMaxRtuFrame = 256;

} // namespace

ModbusFrame rtuRequest(std::uint8_t slave, const RequestPdu& pdu)
{
    ModbusFrame f{slave, pdu[0], pdu[1], pdu[2], pdu[3], pdu[4], 0, 0};
    const std::uint16_t crc = modbusCrc(std::span(f).first(6));
    // The low byte of the CRC goes first on the wire.
    f[6] = static_cast<std::uint8_t>(crc & 0xFF);
    f[7] = static_cast<std::uint8_t>(crc >> 8);
    return f;
}

ModbusFrame readRegistersRequest(std::uint8_t slave, ModbusFunction function, std::uint16_t reg, std::uint16_t count)
{
    return rtuRequest(slave, requestPdu(function, reg, count));
}

ModbusFrame writeRegisterRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value)
{
    return rtuRequest(slave, requestPdu(ModbusFunction::WriteSingleRegister, reg, value));
}

ModbusOutcome checkRtuReadReply(std::span<const std::uint8_t> reply, std::uint8_t slave, ModbusFunction function,
    std::span<std::uint16_t> values)
{
    // An exception reply is the shortest one: slave, function | 0x80, code, CRC.
    if (reply.size() < 1 + kExceptionPduSize + kCrcSize)
        return {ModbusError::NoReply};
    if (reply[0] != slave)
        return {ModbusError::BadReply};
    // Function and byte count tell how long the frame is before its CRC can be checked.
    const auto pduSize = readReplyPduSize(reply[1], reply[2], function, values.size());
    if (!pduSize)
        return {ModbusError::BadReply};
    const std::size_t whole = 1 + *pduSize + kCrcSize;
    if (reply.size() < whole)
        return {ModbusError::NoReply};
    if (modbusCrc(reply.first(whole)) != 0)
        return {ModbusError::BadCrc};
    return checkReadReply(reply.subspan(1, *pduSize), function, values);
}

ModbusOutcome checkRtuWriteReply(std::span<const std::uint8_t> reply, const ModbusFrame& request)
{
    if (reply.size() < request.size())
        return {ModbusError::NoReply};
    if (modbusCrc(reply.first(request.size())) != 0)
        return {ModbusError::BadCrc};
    RequestPdu sent;
    std::copy_n(request.begin() + 1, sent.size(), sent.begin());
    const bool echo = reply[0] == request[0] && checkWriteReply(reply.subspan(1, sent.size()), sent).ok();
    return echo ? ModbusOutcome{} : ModbusOutcome{ModbusError::NotEcho};
}

bool isAcceptedSpeed(long long speed)
{
    constexpr long long kSpeeds[] = {2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
    return std::find(std::begin(kSpeeds), std::end(kSpeeds), speed) != std::end(kSpeeds);
}

std::chrono::microseconds rtuWireTime(std::size_t bytes, long long speed)
{
    if (speed <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds((static_cast<long long>(bytes) * 10 * 1'000'000 + speed - 1) / speed);
}

std::chrono::microseconds rtuFrameGap(long long speed)
{
    if (speed > 19200 || speed <= 0)
        return std::chrono::microseconds(1750);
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
    close();
}

bool ModbusLink::open(std::string_view portName, long long speed, LinkEvents events)
{
    m_events = std::move(events);
    m_portName = std::string(portName);
    m_speed = speed;
    m_lost = false;
    m_lastSlave.reset();
    m_lineBusy = false;
    m_lateSender.reset();
    const bool usable = m_port && isAcceptedSpeed(speed);
    const bool opened = usable && m_port->open(portName, static_cast<int>(speed));
    if (m_counters) {
        m_counters->portOpen.store(opened, std::memory_order_relaxed);
        m_counters->portLost.store(false, std::memory_order_relaxed);
    }
    // The port may appear later (an adapter plugged in) or be let go (a
    // process that held it ended): it is tried again, and said once.
    m_openPending = usable && !opened;
    if (m_openPending)
        m_nextReopen = m_clock.monotonicNow() + kReopenInterval;
    if (!opened)
        report({.kind = LinkEventKind::OpenFailed, .speed = speed});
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
    if (!isOpen()) {
        countOutcome(m_counters, {ModbusError::PortNotOpen});
        return false;
    }

    // Move the bytes: nothing left over from an earlier exchange may be taken
    // for this reply, and nothing of this one may be left for the next.
    clearLineBeforeRequest();
    m_lastSlave = slave;
    const bool sent = m_port->write(m_request);
    const std::size_t got = sent ? m_port->read(m_reply, kReplyWindow) : 0;

    // Check what came back: the echo that function 06 answers with when the
    // register was written.
    const ModbusOutcome outcome = settleLine(
        sent ? checkRtuWriteReply(std::span(m_reply).first(got), m_request) : ModbusOutcome{ModbusError::NotSent});
    countOutcome(m_counters, outcome);
    checkHangUp();

    m_clock.sleepFor(std::max(kPause, std::chrono::ceil<std::chrono::milliseconds>(rtuFrameGap(m_speed))));
    return outcome.ok();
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

    clearLineBeforeRequest();
    m_lastSlave = slave;
    ModbusOutcome outcome;
    if (!m_port->write(request)) {
        outcome = {ModbusError::NotSent};
    } else {
        // The reply window runs from the moment the request has left: the
        // slave's turnaround plus the time the whole reply needs on the wire.
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + m_replyTimeout + rtuWireTime(whole, m_speed);
        auto left = [&] {
            return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                std::chrono::milliseconds(0));
        };
        // The first five bytes tell an exception reply (which ends there) from
        // a reply with data; only then is the rest awaited.
        std::span<std::uint8_t> buffer(m_readReply);
        constexpr std::size_t kFirst = 1 + kExceptionPduSize + kCrcSize;
        std::size_t got = m_port->read(buffer.first(kFirst), left());
        if (got == kFirst && m_readReply[0] == slave) {
            const auto pduSize = readReplyPduSize(m_readReply[1], m_readReply[2], function, values.size());
            if (pduSize && 1 + *pduSize + kCrcSize > kFirst)
                got += m_port->read(buffer.subspan(kFirst), left());
        }
        outcome = checkRtuReadReply(buffer.first(got), slave, function, values);
        if (got > 0 && outcome.error == ModbusError::NoReply) {
            // A reply that began and did not end in its window is still on
            // its way, however slowly: the rest of it is awaited (for at most
            // the wire time of a longest frame) so that it does not fall into
            // the next slave's window. The transaction has failed all the same.
            const auto until = Clock::now() + rtuWireTime(kMaxRtuFrame, m_speed);
            auto rest = [&] {
                return std::max(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()),
                    std::chrono::milliseconds(0));
            };
            if (got < kFirst)
                got += m_port->read(buffer.subspan(got, kFirst - got), rest());
            if (got == kFirst && m_readReply[0] == slave) {
                const auto pduSize = readReplyPduSize(m_readReply[1], m_readReply[2], function, values.size());
                if (pduSize && 1 + *pduSize + kCrcSize > got)
                    m_port->read(buffer.subspan(got, 1 + *pduSize + kCrcSize - got), rest());
            }
        }
    }
    outcome = settleLine(outcome);
    countOutcome(m_counters, outcome);
    checkHangUp();
    return outcome;
}

std::size_t ModbusLink::dropUntilSilent()
{
    using Clock = std::chrono::steady_clock;
    const auto gap = std::chrono::ceil<std::chrono::milliseconds>(rtuFrameGap(m_speed));
    const auto until = Clock::now() + rtuWireTime(kMaxRtuFrame, m_speed);
    std::size_t dropped = 0;
    for (;;) {
        const std::size_t n = m_port->read(m_scratch, gap);
        dropped += n;
        m_lineBusy = n != 0;
        if (n == 0 || Clock::now() >= until || !m_port->isOpen())
            return dropped;
    }
}

void ModbusLink::clearLineBeforeRequest()
{
    // Most often nothing waits: a look that does not wait is enough when the
    // last transaction ended on a silent line. One that ended while its slave
    // was still sending waits for the silence here.
    if (m_lineBusy || m_port->read(std::span(m_scratch).first(1), std::chrono::milliseconds(0)) != 0) {
        dropUntilSilent();
        if (m_lastSlave) {
            m_lateSender = m_lastSlave;
            if (m_counters)
                m_counters->badReplies.fetch_add(1, std::memory_order_relaxed);
        }
    }
    m_port->purge();
}

ModbusOutcome ModbusLink::settleLine(ModbusOutcome outcome)
{
    if (dropUntilSilent() == 0 || !outcome.slaveAnswered())
        return outcome;
    // Bytes right behind the reply belong to the same frame on the line: the
    // frame checked was not the whole of it.
    return {ModbusError::BadReply};
}

std::optional<std::uint8_t> ModbusLink::takeLateSender()
{
    return std::exchange(m_lateSender, std::nullopt);
}

void ModbusLink::checkHangUp()
{
    if (!m_port || !m_port->hungUp())
        return;
    m_port->close();
    m_lost = true;
    m_nextReopen = m_clock.monotonicNow() + kReopenInterval;
    if (m_counters) {
        m_counters->portOpen.store(false, std::memory_order_relaxed);
        m_counters->portLost.store(true, std::memory_order_relaxed);
    }
    report({.kind = LinkEventKind::Lost, .reason = LinkReason::HungUp, .retry = kReopenInterval,
        .longestRetry = kReopenInterval});
}

void ModbusLink::maintain()
{
    if ((!m_lost && !m_openPending) || !m_port || m_clock.monotonicNow() < m_nextReopen)
        return;
    if (!m_port->open(m_portName, static_cast<int>(m_speed))) {
        m_nextReopen = m_clock.monotonicNow() + kReopenInterval;
        return;
    }
    const bool wasLost = m_lost;
    m_lost = false;
    m_openPending = false;
    m_lastSlave.reset();
    m_lineBusy = false;
    if (m_counters) {
        m_counters->portOpen.store(true, std::memory_order_relaxed);
        m_counters->portLost.store(false, std::memory_order_relaxed);
    }
    report({.kind = wasLost ? LinkEventKind::Restored : LinkEventKind::Opened});
}

void ModbusLink::report(LinkEvent event) const
{
    if (!m_events)
        return;
    event.medium = LinkMedium::Serial;
    event.peer = m_portName;
    m_events(event);
}

void ModbusLink::close()
{
    m_openPending = false;
    if (m_port)
        m_port->close();
    if (m_counters) {
        m_counters->portOpen.store(false, std::memory_order_relaxed);
        m_counters->portLost.store(false, std::memory_order_relaxed);
    }
}

} // namespace core
