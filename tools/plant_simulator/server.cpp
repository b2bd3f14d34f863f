/*
 * Serves the simulated plant from one poll() loop that carries bytes between the serial line, the
 * TCP clients and standard input on one side and the slaves, which form the replies, on the other.
 * Each round brings the model up to the present, sends the replies that are due, waits, and then
 * handles what arrived. A reply is not written where it is made but queued with a due time, so an
 * injected delay on one device does not hold up the rest. open() has to succeed before run(),
 * which relies on the descriptors and the stop signals it sets up. closeAll() may run twice, at
 * the end of run() and in the destructor.
 */
#include "tools/plant_simulator/server.h"

#include <arpa/inet.h>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace plantsim {

// A result of zero or less counts as unknown in readTerminal(), which then keeps the last speed.
int lineSpeed(int fd); // line_speed_linux.cpp

namespace {

using namespace std::chrono_literals;

// One address byte, a PDU of up to 253 bytes and two CRC bytes.
constexpr std::size_t kMaxRtuFrame = 256;
constexpr std::size_t kMaxClients = 16;
// The longest wait of one round. Traffic can end a wait sooner, so the model must cope with
// shorter steps.
constexpr auto kModelStep = std::chrono::milliseconds(100);

std::string errnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Silence that ends an RTU frame: 3.5 characters of 11 bits, and 1.75 ms at
// speeds above 19200 bit/s.
std::chrono::microseconds frameGap(int speed)
{
    if (speed > 19200)
        return 1750us;
    // 3.5 × 11 = 38.5 bit times, in microseconds: 4010 at 9600 bit/s, 2005 at 19200. The max()
    // keeps a speed of 0 from dividing by zero.
    return std::chrono::microseconds(38'500'000LL / std::max(speed, 1));
}

// The time the bytes take on the wire at 8N1.
std::chrono::microseconds wireTime(std::size_t bytes, int speed)
{
    // Ten bits a byte with start and stop bit: 8 bytes at 9600 bit/s take 8333 µs.
    return std::chrono::microseconds(static_cast<long long>(bytes) * 10'000'000LL / std::max(speed, 1));
}

int timeoutMs(std::chrono::steady_clock::duration d)
{
    // A deadline already past must give 0, because poll() takes a negative timeout as "wait
    // forever".
    if (d <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Rounded up: 4.01 ms becomes 5. Rounding down would wake the loop just before the deadline
    // and make it spin with zero timeouts.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The descriptors are non-blocking, so a full buffer shows up as EAGAIN. Each wait for
            // room is limited to 100 ms, since the whole loop stands still meanwhile.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) > 0)
                continue;
        }
        return false;
    }
    return true;
}

} // namespace

// Only references are kept: the map, the model and the slaves must outlive the server.
PlantServer::PlantServer(const RegisterMap& map, PlantModel& model, Slaves& slaves)
    : m_map(map)
    , m_model(model)
    , m_slaves(slaves)
{
}

PlantServer::~PlantServer()
{
    closeAll();
}

// An empty string means success. On an early return the descriptors made so far stay in the
// members, and the destructor closes them.
std::string PlantServer::open(const ServerOptions& options)
{
    m_stop = std::make_unique<platform::StopSignals>();
    if (!m_stop->error().empty())
        return m_stop->error();
    // Writing to a client that has gone would otherwise end the process; now write() fails with
    // EPIPE and writeAll() returns false.
    signal(SIGPIPE, SIG_IGN);

    if (options.tcp) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_listen < 0)
            return errnoText("TCP");
        const int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(options.tcpPort));
        // inet_pton() resolves no names, so "localhost" is translated here and any other name is
        // refused.
        const std::string host = options.tcpHost == "localhost" ? "127.0.0.1" : options.tcpHost;
        if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
            return "«" + options.tcpHost + "» не адрес IPv4";
        const std::string where = options.tcpHost + ":" + std::to_string(options.tcpPort);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0)
            return errnoText("TCP " + where);
        // With port 0 the kernel picks a free port; reading the address back is what lets
        // tcpPort() report the real one.
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_tcpPort = ntohs(a.sin_port);
    }
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return errnoText("псевдотерминал");
    m_ptsPath = ptsname(m_master);
    // With no slave side open, Linux reports a hang-up on the master and its reads fail.
    m_slave = ::open(m_ptsPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        return errnoText(m_ptsPath);
    // Raw from the start: no echo of a request before the station sets the line up.
    termios tio{};
    tcgetattr(m_slave, &tio);
    cfmakeraw(&tio);
    // Agrees with the initial value of m_speed.
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(m_slave, TCSANOW, &tio);

    if (!options.rtuLink.empty()) {
        struct stat st {};
        // lstat() looks at the link itself. stat() would fail on a link whose terminal is gone,
        // and symlink() would then find the name taken.
        if (lstat(options.rtuLink.c_str(), &st) == 0) {
            // A link left by a run that was killed is replaced; anything else is not ours.
            if (!S_ISLNK(st.st_mode))
                return options.rtuLink + ": уже существует и не символическая ссылка";
            ::unlink(options.rtuLink.c_str());
        }
        if (::symlink(m_ptsPath.c_str(), options.rtuLink.c_str()) != 0)
            return errnoText(options.rtuLink);
        // Set only once the link exists, so closeAll() does not touch a name after a failed
        // attempt.
        m_link = options.rtuLink;
    }

    m_commands = options.commands;
    return {};
}

int PlantServer::run()
{
    m_start = Clock::now();
    while (!m_quit) {
        Clock::time_point now = Clock::now();
        // Requests handled later in this round are answered from this state of the model.
        m_model.advanceTo(std::chrono::duration<double>(now - m_start).count());
        send(now);

        std::vector<pollfd>& fds = m_fds;
        fds.clear();
        // The first four places are fixed and read by index below; client i is at 4 + i.
        fds.push_back({m_stop->fd(), POLLIN, 0});
        fds.push_back({m_master, POLLIN, 0});
        fds.push_back({m_listen, POLLIN, 0}); // -1 is ignored by poll
        fds.push_back({m_commands ? 0 : -1, POLLIN, 0});
        for (const Client& c : m_clients)
            fds.push_back({c.fd, POLLIN, 0});

        // The wait ends at the earliest of the next model step, the end of the gap after a partial
        // RTU frame and the first reply due.
        Clock::time_point wake = now + kModelStep;
        if (!m_rtuIn.empty())
            wake = std::min(wake, m_lastByte + frameGap(m_speed));
        for (const Outgoing& o : m_out)
            wake = std::min(wake, o.due);
        const int r = ::poll(fds.data(), fds.size(), timeoutMs(wake - now));
        if (r < 0 && errno != EINTR) {
            std::perror("poll");
            return 1;
        }
        // Taken again because the wait may have lasted a whole model step, and arrival times and
        // due times are counted from here.
        now = Clock::now();
        if (fds[0].revents & POLLIN)
            break;
        if (fds[1].revents & POLLIN)
            readTerminal(now);
        // Checked after the read: bytes that just arrived move m_lastByte on and keep the frame
        // open.
        if (!m_rtuIn.empty() && now >= m_lastByte + frameGap(m_speed))
            answerRtuFrame(now);
        // Only the clients that were polled have an entry in fds; one accepted
        // now is read from the next round on.
        const std::size_t polled = m_clients.size();
        if (fds[2].revents & POLLIN)
            acceptClient();
        // A closed pipe may report only POLLHUP. Reading it switches the commands off; left alone
        // it would end every wait at once.
        if (fds[3].revents & (POLLIN | POLLHUP | POLLERR))
            readCommands();
        for (std::size_t i = 0; i < polled; ++i) {
            if ((fds[4 + i].revents & (POLLIN | POLLHUP | POLLERR)) && !readClient(m_clients[i], now)) {
                ::close(m_clients[i].fd);
                // The kernel reuses descriptor numbers, so a delayed reply left in the queue could
                // reach the next client given the same number.
                m_out.erase(std::remove_if(m_out.begin(), m_out.end(),
                                [fd = m_clients[i].fd](const Outgoing& o) { return o.fd == fd; }),
                    m_out.end());
                // Only marked here, so that the indices keep matching fds until the loop is over.
                m_clients[i].fd = -1;
            }
        }
        std::erase_if(m_clients, [](const Client& c) { return c.fd < 0; });
    }
    closeAll();
    return 0;
}

void PlantServer::readTerminal(Clock::time_point now)
{
    std::uint8_t buf[512];
    // Reads until the non-blocking master has no more to give.
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        m_rtuIn.insert(m_rtuIn.end(), buf, buf + n);
        m_lastByte = now;
    }
    // The gap is measured at the speed the station set on its side of the line.
    if (const int speed = lineSpeed(m_master); speed > 0)
        m_speed = speed;
    if (m_rtuIn.size() > kMaxRtuFrame)
        m_rtuIn.clear(); // noise, not a frame
}

void PlantServer::answerRtuFrame(Clock::time_point now)
{
    const std::optional<RtuRequest> request = parseRtuFrame(m_rtuIn);
    // Cleared whatever the parse gave: after the gap the next byte starts a new frame.
    m_rtuIn.clear();
    // A frame with a wrong CRC, and one to the broadcast address, get no reply.
    if (!request || request->device == 0)
        return;
    const std::optional<Reply> reply = m_slaves.answer(Line::Rtu, request->device, request->pdu);
    if (!reply)
        return;
    std::vector<std::uint8_t> frame = rtuFrame(request->device, reply->pdu);
    // The last byte belongs to the CRC and a nonzero mask always changes it, so the receiver's
    // check fails while address and length stay right.
    if (reply->garble)
        frame.back() ^= 0x5A;
    // A pseudo-terminal has no line delay of its own, so the frame is held until its last byte
    // would have arrived: 7 bytes at 9600 bit/s wait 7291 µs, plus any injected delay.
    m_out.push_back({now + wireTime(frame.size(), m_speed) + std::chrono::milliseconds(reply->delayMs), m_master,
        std::move(frame)});
}

void PlantServer::acceptClient()
{
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Accepted and closed at once. Left in the backlog, it would keep the listening socket
    // readable and the loop spinning.
    if (m_clients.size() >= kMaxClients) {
        ::close(fd);
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_clients.push_back({fd, {}});
}

// False tells run() to close the connection and drop its queued replies. One read a round is
// enough, as poll() reports what is left over.
bool PlantServer::readClient(Client& c, Clock::time_point now)
{
    std::uint8_t buf[1024];
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (n > 0)
        c.in.insert(c.in.end(), buf, buf + n);
    // MBAP header: transaction, protocol 0, length of unit id and PDU, unit id.
    while (c.in.size() >= 7) {
        const std::uint16_t transaction = static_cast<std::uint16_t>((c.in[0] << 8) | c.in[1]);
        const int protocol = (c.in[2] << 8) | c.in[3];
        const std::size_t length = static_cast<std::size_t>((c.in[4] << 8) | c.in[5]);
        // The length counts the unit id and at least a function code, hence 2, and at most 253
        // bytes of PDU, hence 254.
        if (protocol != 0 || length < 2 || length > 254)
            return false; // not Modbus: the connection is dropped
        // Six bytes precede the part that length counts. A read request has length 6 and needs 12
        // bytes; a shorter buffer waits for the next read.
        if (c.in.size() < 6 + length)
            break;
        const std::uint8_t unit = c.in[6];
        const std::vector<std::uint8_t> pdu(c.in.begin() + 7, c.in.begin() + 6 + static_cast<std::ptrdiff_t>(length));
        c.in.erase(c.in.begin(), c.in.begin() + 6 + static_cast<std::ptrdiff_t>(length));
        const std::optional<Reply> reply = m_slaves.answer(Line::Tcp, unit, pdu);
        if (!reply)
            continue;
        // A spoiled TCP reply carries another transaction's id.
        const std::uint16_t id = reply->garble ? static_cast<std::uint16_t>(transaction + 1) : transaction;
        m_out.push_back({now + std::chrono::milliseconds(reply->delayMs), c.fd, mbapFrame(id, unit, reply->pdu)});
    }
    return true;
}

void PlantServer::readCommands()
{
    char buf[1024];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
        // The end of standard input is not a stop: the plant goes on.
        if (n == 0 || errno != EINTR)
            m_commands = false;
        return;
    }
    m_commandBuffer.append(buf, static_cast<std::size_t>(n));
    // One read may bring several commands or part of one; an unfinished line stays in the buffer.
    for (std::size_t at; (at = m_commandBuffer.find('\n')) != std::string::npos;) {
        std::string line = m_commandBuffer.substr(0, at);
        m_commandBuffer.erase(0, at + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!command(line))
            m_quit = true;
    }
}

bool PlantServer::command(const std::string& line)
{
    if (line.find_first_not_of(" \t") == std::string::npos)
        return true;
    if (line == "quit")
        return false;
    if (line == "list") {
        std::fputs(registerListing(m_map).c_str(), stdout);
    } else if (line == "values") {
        for (std::size_t i = 0; i < m_map.channels.size(); ++i)
            std::printf("%s %.6g\n", m_map.channels[i].code.c_str(), m_model.value(static_cast<int>(i)));
    } else {
        bool ok = false;
        const std::string said = m_slaves.command(line, ok);
        // Refusals go to stderr, so stdout carries only what succeeded.
        std::fprintf(ok ? stdout : stderr, "%s\n", said.c_str());
    }
    // Standard output is fully buffered on a pipe, where a program waiting for the answer would
    // not see it.
    std::fflush(stdout);
    return true;
}

void PlantServer::send(Clock::time_point now)
{
    // The whole queue is scanned because it is in order of arrival, not of due time: a slow
    // device's reply may stand before one that is due now.
    for (auto it = m_out.begin(); it != m_out.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        writeAll(it->fd, it->bytes);
        it = m_out.erase(it);
    }
}

void PlantServer::closeAll()
{
    if (!m_link.empty()) {
        // Only the link made by this run goes; another run may have taken the name.
        char target[4096];
        // readlink() adds no terminating zero, so the text is built from the returned length.
        const ssize_t n = ::readlink(m_link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_ptsPath)
            ::unlink(m_link.c_str());
        m_link.clear();
    }
    for (Client& c : m_clients)
        ::close(c.fd);
    m_clients.clear();
    for (int* fd : {&m_listen, &m_slave, &m_master})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

} // namespace plantsim
