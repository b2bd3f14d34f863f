/*
 * Carries Modbus requests over one TCP connection and keeps that connection up. maintain()
 * connects once a delay has passed; readRegisters() and writeRegister() send through transact(),
 * which matches the reply by its transaction identifier, and then check unit and PDU. A failure
 * that breaks the stream goes through lose(), which closes the socket and sets the time of the
 * next attempt; until maintain() succeeds, requests end with PortNotOpen. A loss is told once, and
 * the return is told when a reply has come, not on connecting.
 */
#include "core/modbus/tcp_transport.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace core {

namespace {

using Steady = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and poll() does not spin on a zero timeout before the
// deadline. A deadline already past gives 0, which makes poll() look once without waiting.
int msLeft(Steady::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

enum class Io { Done, TimedOut, Failed };

// Waits for fd to become ready for events until deadline.
Io waitFor(int fd, short events, Steady::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, msLeft(deadline));
        // An error or hang-up without the awaited event counts as Failed. After a signal the loop
        // starts over with the time that is left.
        if (r > 0)
            return (p.revents & events) != 0 ? Io::Done : Io::Failed;
        if (r == 0)
            return Io::TimedOut;
        if (errno != EINTR)
            return Io::Failed;
    }
}

Io sendAll(int fd, std::span<const std::uint8_t> bytes, Steady::time_point deadline)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed connection come back as an error; without it SIGPIPE would
        // by default end the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Io::Failed;
        // The socket does not block, so a full send buffer leads here to wait for room; done marks
        // where sending goes on.
        if (const Io w = waitFor(fd, POLLOUT, deadline); w != Io::Done)
            return w;
    }
    return Io::Done;
}

// Reads exactly buffer.size() bytes; *got says how many came when it did not finish.
Io receiveAll(int fd, std::span<std::uint8_t> buffer, Steady::time_point deadline, std::size_t* got)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        // Tried before any waiting, so bytes that are already in are taken even when the deadline
        // has passed.
        const ssize_t n = ::recv(fd, buffer.data() + done, buffer.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) { // the server closed the connection
            *got = done;
            return Io::Failed;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            *got = done;
            return Io::Failed;
        }
        if (const Io w = waitFor(fd, POLLIN, deadline); w != Io::Done) {
            *got = done;
            return w;
        }
    }
    *got = done;
    return Io::Done;
}

std::uint16_t word(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint8_t high(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

} // namespace

MbapRequest mbapRequest(std::uint16_t transaction, std::uint8_t unit, const RequestPdu& pdu)
{
    // Length counts the unit identifier and the PDU: 1 + 5 bytes.
    return {high(transaction), low(transaction), 0, 0, 0, 6, unit, pdu[0], pdu[1], pdu[2], pdu[3], pdu[4]};
}

MbapRequest mbapRequest(std::uint16_t transaction, std::uint8_t unit, ModbusFunction function, std::uint16_t reg,
    std::uint16_t value)
{
    return mbapRequest(transaction, unit, requestPdu(function, reg, value));
}

ModbusOutcome checkMbapReadReply(std::uint8_t replyUnit, std::span<const std::uint8_t> pdu, std::uint8_t unit,
    ModbusFunction function, std::span<std::uint16_t> values)
{
    // Checked before the PDU, so a reply from another unit stores nothing in values.
    if (replyUnit != unit)
        return {ModbusError::BadReply};
    return checkReadReply(pdu, function, values);
}

ModbusOutcome checkMbapWriteReply(std::uint8_t replyUnit, std::span<const std::uint8_t> pdu, std::uint8_t unit,
    const RequestPdu& request)
{
    if (replyUnit != unit)
        return {ModbusError::BadReply};
    return checkWriteReply(pdu, request);
}

TcpTransport::TcpTransport(std::string host, int port, std::chrono::milliseconds replyTimeout,
    LinkEvents events, ModbusCounters* counters, const platform::Clock* clock)
    : m_host(std::move(host))
    , m_port(port)
    , m_peer(m_host + ":" + std::to_string(port))
    , m_replyTimeout(replyTimeout)
    , m_events(std::move(events))
    , m_counters(counters)
    , m_clock(clock)
{
}

std::chrono::steady_clock::time_point TcpTransport::monotonicNow() const
{
    // This clock times the reconnects; the deadlines of sending and receiving use the steady clock
    // directly, because poll() sleeps in real time.
    return m_clock ? m_clock->monotonicNow() : Steady::now();
}

TcpTransport::~TcpTransport()
{
    disconnect();
}

void TcpTransport::disconnect()
{
    // May be called with no connection: -1 marks that, so a descriptor is closed once.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_counters)
        m_counters->portOpen.store(false, std::memory_order_relaxed);
}

bool TcpTransport::connect(LinkEvent& why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(m_port);
    if (const int e = ::getaddrinfo(m_host.c_str(), service.c_str(), &hints, &found); e != 0) {
        why.reason = LinkReason::AddressNotFound;
        why.systemError = ::gai_strerror(e);
        return false;
    }
    // Stands if the list is empty. Otherwise each failed address overwrites the reason, so the
    // last failure is the one reported.
    why.reason = LinkReason::NoAddress;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why.reason = LinkReason::ConnectFailed;
            why.systemError = std::strerror(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            // A connect in progress ends when the socket becomes writable, for failure as for
            // success; SO_ERROR tells which, and leaves 0 in error when connected.
            if (error == EINPROGRESS) {
                const Io w = waitFor(fd, POLLOUT, Steady::now() + kConnectTimeout);
                socklen_t len = sizeof error;
                if (w == Io::TimedOut)
                    error = ETIMEDOUT;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                    error = errno;
            }
        }
        if (error != 0) {
            why.reason = LinkReason::ConnectFailed;
            why.systemError = std::strerror(error);
            ::close(fd);
            continue;
        }
        // Requests are small and each waits for its reply: send them at once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_fd = fd;
        break;
    }
    ::freeaddrinfo(found);
    return m_fd >= 0;
}

void TcpTransport::lose(LinkReason reason, std::string systemError)
{
    LinkEvent why;
    why.reason = reason;
    why.systemError = std::move(systemError);
    lose(std::move(why));
}

void TcpTransport::lose(LinkEvent why)
{
    disconnect();
    // One loss gives one event however many attempts fail after it; answered() clears the mark for
    // the next.
    if (!m_lostTold) {
        why.medium = LinkMedium::Tcp;
        why.kind = LinkEventKind::Lost;
        why.peer = m_peer;
        why.retry = kFirstBackOff;
        why.longestRetry = kLongestBackOff;
        if (m_events)
            m_events(why);
        m_lostTold = true;
    }
    // The current delay is used before it is doubled, so failures in a row wait d, 2d, 4d and so
    // on, up to the longest.
    m_nextConnect = monotonicNow() + m_backOff;
    m_backOff = std::min(m_backOff * 2, kLongestBackOff);
}

void TcpTransport::maintain()
{
    if (m_fd >= 0 || monotonicNow() < m_nextConnect)
        return;
    LinkEvent why;
    if (!connect(why)) {
        lose(std::move(why));
        return;
    }
    // The delay and the mark of a told loss stay as they are: a server that accepts and then hangs
    // up is tried ever more slowly until a reply comes.
    if (m_counters)
        m_counters->portOpen.store(true, std::memory_order_relaxed);
}

void TcpTransport::answered()
{
    m_backOff = kFirstBackOff;
    if (m_lostTold) {
        if (m_events)
            m_events({.medium = LinkMedium::Tcp, .kind = LinkEventKind::Restored, .peer = m_peer});
        m_lostTold = false;
    }
}

ModbusOutcome TcpTransport::transact(std::uint8_t unit, const RequestPdu& pdu)
{
    if (m_fd < 0)
        return {ModbusError::PortNotOpen};
    const std::uint16_t id = ++m_transaction;
    const MbapRequest request = mbapRequest(id, unit, pdu);
    // One deadline covers sending, the reply and any late replies skipped on the way, so skipping
    // does not extend the wait.
    const auto deadline = Steady::now() + m_replyTimeout;
    if (sendAll(m_fd, request, deadline) != Io::Done) {
        lose(LinkReason::NotSent);
        return {ModbusError::NotSent};
    }
    for (;;) {
        std::uint8_t header[kMbapHeaderSize];
        std::size_t got = 0;
        const Io h = receiveAll(m_fd, header, deadline, &got);
        if (h != Io::Done) {
            // A reply cut short leaves the stream out of step: start afresh.
            // A reply that has not begun is recognised and skipped by its
            // transaction identifier should it come later.
            if (h == Io::Failed || got != 0)
                lose(h == Io::Failed ? LinkReason::Closed : LinkReason::ReplyCut);
            return {ModbusError::NoReply};
        }
        const std::uint16_t length = word(header + 4);
        // The protocol identifier must be 0. Length counts the unit and the PDU: 2 is a unit with
        // a bare function code, 254 a unit with the largest PDU of 253 bytes. With any other
        // length the start of the next reply cannot be relied on.
        if (word(header + 2) != 0 || length < 2 || length > 254) {
            lose(LinkReason::StreamBroken);
            return {ModbusError::BadReply};
        }
        // The unit came with the header: a reply with two registers has length 7, of which 6 bytes
        // are still to come.
        m_pdu.resize(length - 1u);
        if (receiveAll(m_fd, m_pdu, deadline, &got) != Io::Done) {
            lose(LinkReason::ReplyCut);
            return {ModbusError::NoReply};
        }
        const std::uint16_t replyId = word(header);
        // The difference is taken modulo 65536, as the identifier wraps: with id 2, a reply
        // numbered 65535 is 3 behind and skipped, while one numbered 5 gives 65533 and is refused.
        if (replyId != id) {
            // The late reply of an earlier request: not ours, read on.
            if (static_cast<std::uint16_t>(id - replyId) < 0x8000)
                continue;
            return {ModbusError::BadReply};
        }
        m_replyUnit = header[6];
        // A reply with our number, an exception too, proves that the connection works, so this
        // comes before the PDU is checked.
        answered();
        return {};
    }
}

ModbusOutcome TcpTransport::readRegisters(std::uint8_t unit, ModbusFunction function, std::uint16_t reg,
    std::span<std::uint16_t> values)
{
    ModbusOutcome outcome = transact(unit, requestPdu(function, reg, static_cast<std::uint16_t>(values.size())));
    if (outcome.ok())
        outcome = checkMbapReadReply(m_replyUnit, m_pdu, unit, function, values);
    countOutcome(m_counters, outcome);
    return outcome;
}

bool TcpTransport::writeRegister(std::uint8_t unit, std::uint16_t reg, std::uint16_t value)
{
    const RequestPdu request = requestPdu(ModbusFunction::WriteSingleRegister, reg, value);
    ModbusOutcome outcome = transact(unit, request);
    if (outcome.ok())
        outcome = checkMbapWriteReply(m_replyUnit, m_pdu, unit, request);
    // Counted once per call and after the checks, so a request that found no connection counts
    // too.
    countOutcome(m_counters, outcome);
    return outcome.ok();
}

} // namespace core
