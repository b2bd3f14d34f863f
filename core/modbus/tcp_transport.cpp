/*
 * Runs Modbus transactions over one non-blocking TCP connection, bounding socket waits with poll
 * and a deadline. maintain opens the connection and, after a loss, retries with growing delays;
 * transact never connects by itself and reports PortNotOpen until maintain has succeeded.
 * readRegisters and writeRegister go through transact, then check and decode the PDU it leaves in
 * m_pdu and count the outcome. The descriptor, the PDU buffer and the retry state are shared
 * without a lock, so calls on one object must not overlap.
 */
#include "core/modbus/tcp_transport.h"

#include "platform/notices.h"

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

int msLeft(Steady::time_point deadline)
{
    // Rounds up so that 0.3 ms left waits 1 ms instead of polling with zero in a busy loop. A
    // deadline already past gives 0, never a negative value, which poll would take as wait
    // forever.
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
        // An error or hang-up reported without the requested event counts as a failure.
        if (r > 0)
            return (p.revents & events) != 0 ? Io::Done : Io::Failed;
        if (r == 0)
            return Io::TimedOut;
        // After a signal the loop polls again with the time still left, so interruptions do not
        // extend the deadline.
        if (errno != EINTR)
            return Io::Failed;
    }
}

Io sendAll(int fd, std::span<const std::uint8_t> bytes, Steady::time_point deadline)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // could end the process. A send may take only part of the bytes, so done marks where to
        // resume.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Io::Failed;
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
        // Reads before waiting, so bytes that have already arrived are taken even when the
        // deadline has passed.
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

} // namespace

// Only stores settings; the first maintain call connects. m_peer is built from m_host because host
// has been moved from by then, so m_host must stay declared before m_peer. notices and counters
// are not owned and must outlive the transport.
TcpTransport::TcpTransport(std::string host, int port, std::chrono::milliseconds replyTimeout,
    platform::Notices& notices, ModbusCounters* counters)
    : m_host(std::move(host))
    , m_port(port)
    , m_peer(m_host + ":" + std::to_string(port))
    , m_replyTimeout(replyTimeout)
    , m_notices(notices)
    , m_counters(counters)
{
}

TcpTransport::~TcpTransport()
{
    disconnect();
}

// Safe to repeat: m_fd of -1 means no connection, and a closed descriptor is not closed twice.
void TcpTransport::disconnect()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_counters)
        m_counters->portOpen.store(false, std::memory_order_relaxed);
}

// Tries each resolved address in turn and keeps the first that connects. On failure why holds the
// reason of the last address tried. Must be entered without a connection, since the result is read
// from m_fd.
bool TcpTransport::connect(std::string& why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(m_port);
    if (const int e = ::getaddrinfo(m_host.c_str(), service.c_str(), &hints, &found); e != 0) {
        why = std::string("адрес не найден (") + ::gai_strerror(e) + ")";
        return false;
    }
    why = "нет адресов";
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // Each address gets its own timeout, so a host with several silent addresses can
                // hold the caller for several timeouts.
                const Io w = waitFor(fd, POLLOUT, Steady::now() + kConnectTimeout);
                socklen_t len = sizeof error;
                if (w == Io::TimedOut)
                    error = ETIMEDOUT;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                    error = errno;
            }
        }
        if (error != 0) {
            why = std::strerror(error);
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

// Closes the connection and schedules the next attempt. m_lostTold limits the notice to one per
// outage, however many retries fail.
void TcpTransport::lose(const std::string& why)
{
    disconnect();
    if (!m_lostTold) {
        m_notices.notify("Нет связи с сервером Modbus TCP " + m_peer + ": " + why
            + "; соединение устанавливается заново (через 1 с, затем реже, до 30 с)");
        m_lostTold = true;
    }
    // The current delay is used first and doubled for the next time: with the 1 s and 30 s named
    // in the notice, the waits run 1, 2, 4, 8, 16, 30.
    m_nextConnect = Steady::now() + m_backOff;
    m_backOff = std::min(m_backOff * 2, kLongestBackOff);
}

void TcpTransport::maintain()
{
    // Does nothing while connected or before the retry time, so it can be called on every cycle.
    if (m_fd >= 0 || Steady::now() < m_nextConnect)
        return;
    std::string why;
    if (!connect(why)) {
        lose(why);
        return;
    }
    m_backOff = kFirstBackOff;
    if (m_counters)
        m_counters->portOpen.store(true, std::memory_order_relaxed);
    if (m_lostTold) {
        m_notices.notify("Связь с сервером Modbus TCP " + m_peer + " восстановлена");
        m_lostTold = false;
    }
}

// Sends one request and returns once its reply, an error or the deadline arrives. On success m_pdu
// holds exactly replyPduSize bytes starting with the function code; after other outcomes its
// content must not be used as a reply.
ModbusOutcome TcpTransport::transact(std::uint8_t unit, ModbusFunction function, std::uint16_t reg,
    std::uint16_t value, std::size_t replyPduSize)
{
    if (m_fd < 0)
        return {ModbusError::PortNotOpen};
    const std::uint16_t id = ++m_transaction;
    const MbapRequest request = mbapRequest(id, unit, function, reg, value);
    // One deadline covers sending, the header, the PDU and any late replies skipped, so stale
    // frames cannot prolong the wait.
    const auto deadline = Steady::now() + m_replyTimeout;
    if (sendAll(m_fd, request, deadline) != Io::Done) {
        lose("запрос не отправлен");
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
                lose(h == Io::Failed ? "соединение разорвано" : "ответ оборван");
            return {ModbusError::NoReply};
        }
        const std::uint16_t length = word(header + 4);
        // The length counts the unit byte plus the PDU, so it runs from 2 (unit and function) to
        // 254 (unit and 253 PDU bytes). Outside that, frame boundaries can no longer be trusted
        // and the connection is dropped.
        if (word(header + 2) != 0 || length < 2 || length > 254) {
            lose("поток ответов нарушен");
            return {ModbusError::BadReply};
        }
        // The unit byte has already been read as the last header byte. A reply with two registers
        // has length 7 and leaves 6 bytes here.
        m_pdu.resize(length - 1u);
        if (receiveAll(m_fd, m_pdu, deadline, &got) != Io::Done) {
            lose("ответ оборван");
            return {ModbusError::NoReply};
        }
        const std::uint16_t replyId = word(header);
        if (replyId != id) {
            // The late reply of an earlier request: not ours, read on.
            if (static_cast<std::uint16_t>(id - replyId) < 0x8000)
                continue;
            return {ModbusError::BadReply};
        }
        const auto fn = static_cast<std::uint8_t>(function);
        // From here on the whole frame has been consumed, so a mismatch fails this transaction but
        // keeps the connection.
        if (header[6] != unit)
            return {ModbusError::BadReply};
        if (m_pdu.size() == 2 && m_pdu[0] == (fn | 0x80))
            return {ModbusError::Exception, m_pdu[1]};
        if (m_pdu.size() != replyPduSize || m_pdu[0] != fn)
            return {ModbusError::BadReply};
        return {};
    }
}

ModbusOutcome TcpTransport::readRegisters(std::uint8_t unit, ModbusFunction function, std::uint16_t reg,
    std::span<std::uint16_t> values)
{
    // The expected PDU is function, byte count and two bytes per register: 6 bytes for two
    // registers.
    ModbusOutcome outcome
        = transact(unit, function, reg, static_cast<std::uint16_t>(values.size()), 2 + 2 * values.size());
    // ok() must be tested first, since m_pdu is filled for this request only on success.
    if (outcome.ok() && m_pdu[1] != 2 * values.size())
        outcome = {ModbusError::BadReply};
    if (outcome.ok())
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = word(&m_pdu[2 + 2 * i]);
    countOutcome(m_counters, outcome);
    return outcome;
}

// True means the server echoed the same register and value. False does not prove the register is
// unchanged, as the reply may have been lost after the write; the kind of failure shows only in
// the counters.
bool TcpTransport::writeRegister(std::uint8_t unit, std::uint16_t reg, std::uint16_t value)
{
    ModbusOutcome outcome = transact(unit, ModbusFunction::WriteSingleRegister, reg, value, 5);
    // The reply of function 06 is the echo of the request's PDU.
    if (outcome.ok() && (word(&m_pdu[1]) != reg || word(&m_pdu[3]) != value))
        outcome = {ModbusError::NotEcho};
    countOutcome(m_counters, outcome);
    return outcome.ok();
}

} // namespace core
