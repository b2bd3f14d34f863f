// The Modbus TCP transport against a pymodbus server on 127.0.0.1: reads,
// exceptions, set-point writes, and a server that goes away and comes back.
#include "core/modbus/tcp_transport.h"
#include "core/recording_notices.h"
#include "testing/modbus_peer.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include <thread>

using namespace std::chrono_literals;
using core::ModbusError;
using core::ModbusFunction;

namespace {

TEST(TcpTransport, ReadsWritesAndNamesExceptions)
{
    testing_support::ScratchDir dir;
    // The server is started with port 0, and the transport takes the port actually in use from
    // `server.port()`.
    auto server = testing_peers::PymodbusSlave::tcp(0, {1, 7}, dir.path());
    ASSERT_TRUE(server.set('h', 7, 0x1000, {0x42F6, 0xE979}));
    ASSERT_TRUE(server.set('i', 7, 3, {65535}));
    ASSERT_TRUE(server.set('h', 7, 20, {0}));
    core::testing::RecordingLinkEvents events;
    core::ModbusCounters counters;
    core::TcpTransport tcp("127.0.0.1", server.port(), 1000ms, events.sink(), &counters);
    // The constructor does not connect. `maintain()` does it here, so the connection can be
    // checked before the first request is sent.
    tcp.maintain();
    ASSERT_TRUE(tcp.connected());

    std::uint16_t regs[2] = {};
    ASSERT_TRUE(tcp.readRegisters(7, ModbusFunction::ReadHoldingRegisters, 0x1000, regs).ok());
    EXPECT_EQ(regs[0], 0x42F6);
    EXPECT_EQ(regs[1], 0xE979);
    // The span's size is the register count, so this reads one register with function 04 and
    // leaves `regs[1]` alone. 65535 is the top of the unsigned range and must not come back as a
    // negative number.
    ASSERT_TRUE(tcp.readRegisters(7, ModbusFunction::ReadInputRegisters, 3, std::span(regs, 1)).ok());
    EXPECT_EQ(regs[0], 65535);

    // Nothing was set at 0x2000, so the server answers with exception code 2, illegal data
    // address.
    const auto o = tcp.readRegisters(7, ModbusFunction::ReadHoldingRegisters, 0x2000, regs);
    EXPECT_EQ(o.error, ModbusError::Exception);
    EXPECT_EQ(o.exceptionCode, 2);
    EXPECT_TRUE(tcp.connected()) << "an exception is a reply: the connection stays";

    // The register was set to 0 above, so 0xFFFF read back from the server can only come from this
    // write.
    EXPECT_TRUE(tcp.writeRegister(7, 20, 0xFFFF));
    EXPECT_EQ(server.get('h', 7, 20, 1), std::vector<std::uint16_t>{0xFFFF});
    // Two good reads, the exception and the write make 4 transactions: 3 successes and 1
    // exception.
    EXPECT_EQ(counters.transactions, 4u);
    EXPECT_EQ(counters.successes, 3u);
    EXPECT_EQ(counters.exceptions, 1u);
    EXPECT_TRUE(events.events().empty());
}

TEST(TcpTransport, LostServerIsToldOnceAndConnectedAgainAfterTheBackOff)
{
    testing_support::ScratchDir dir;
    auto server = std::make_unique<testing_peers::PymodbusSlave>(testing_peers::PymodbusSlave::tcp(0, {1}, dir.path()));
    // Kept apart from the server object, because the replacement server must listen on the port
    // the transport was built with.
    const int port = server->port();
    ASSERT_TRUE(server->set('h', 1, 0, {5}));
    core::testing::RecordingLinkEvents events;
    core::ModbusCounters counters;
    core::TcpTransport tcp("127.0.0.1", port, 500ms, events.sink(), &counters);
    std::uint16_t reg = 0;
    tcp.maintain();
    ASSERT_TRUE(tcp.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0, std::span(&reg, 1)).ok());

    server->stop();
    // The closed connection shows on the next request; later attempts within
    // the back-off send nothing and connect to nothing.
    EXPECT_FALSE(tcp.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0, std::span(&reg, 1)).ok());
    EXPECT_FALSE(tcp.connected());
    // No pause between the rounds, so that all five fall within the first back-off of 1 s.
    for (int i = 0; i < 5; ++i) {
        tcp.maintain();
        EXPECT_EQ(tcp.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0, std::span(&reg, 1)).error,
            ModbusError::PortNotOpen);
    }
    ASSERT_EQ(events.events().size(), 1u);
    // A copy, because its peer is compared again after another event has been recorded.
    const core::LinkEvent lost = events.events()[0];
    EXPECT_EQ(lost.kind, core::LinkEventKind::Lost);
    EXPECT_EQ(lost.medium, core::LinkMedium::Tcp);
    EXPECT_EQ(lost.peer, "127.0.0.1:" + std::to_string(port));
    EXPECT_NE(lost.reason, core::LinkReason::None);
    EXPECT_EQ(lost.retry, core::TcpTransport::kFirstBackOff);
    EXPECT_EQ(lost.longestRetry, core::TcpTransport::kLongestBackOff);

    // Refused attempts double the back-off: 1 s, then 2 s; still said once.
    std::this_thread::sleep_for(1100ms);
    tcp.maintain();
    // Taken after the refused attempt has returned, slightly later than the back-off may have
    // begun; the check below therefore asks for 1900 ms rather than the full 2 s.
    const auto refused = std::chrono::steady_clock::now();
    EXPECT_FALSE(tcp.connected());
    EXPECT_EQ(events.events().size(), 1u);

    server = std::make_unique<testing_peers::PymodbusSlave>(testing_peers::PymodbusSlave::tcp(port, {1}, dir.path()));
    // 6 instead of the earlier 5 shows that the last read reached the new server and did not just
    // leave the old value in `reg`.
    ASSERT_TRUE(server->set('h', 1, 0, {6}));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!tcp.connected() && std::chrono::steady_clock::now() < end) {
        tcp.maintain();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(tcp.connected());
    EXPECT_GE(std::chrono::steady_clock::now() - refused, 1900ms) << "not before the 2 s back-off has run out";
    ASSERT_TRUE(tcp.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0, std::span(&reg, 1)).ok());
    EXPECT_EQ(reg, 6);
    EXPECT_EQ(events.count(core::LinkEventKind::Restored), 1u);
    EXPECT_EQ(events.events().size(), 2u);
    EXPECT_EQ(events.events()[1].peer, lost.peer);
}

// A server that answers the first request only after the client has given
// up on it, and then answers the second: the late reply must not be taken
// for the second one.
TEST(TcpTransport, LateReplyIsSkippedByItsTransactionId)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from `a{}`, so bind picks a free one and getsockname writes it back into
    // `a`.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    // A read request is 12 bytes, 7 of header and 5 of PDU. TCP may deliver it in pieces, hence
    // the loop; on a close or an error the remaining bytes stay zero.
    auto readRequest = [](int fd) {
        std::array<std::uint8_t, 12> r{};
        std::size_t got = 0;
        while (got < r.size()) {
            const ssize_t n = ::recv(fd, r.data() + got, r.size() - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return r;
    };
    // Reply to a one-register read: MBAP with the request's transaction id, 03, 2 bytes.
    auto reply = [](int fd, const std::array<std::uint8_t, 12>& request, std::uint16_t value) {
        // The length 5 counts the unit, function, byte count and two data bytes. The value goes
        // high byte first: 222 is sent as 0, 222.
        const std::uint8_t r[] = {request[0], request[1], 0, 0, 0, 5, request[6], 0x03, 2,
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
        ::send(fd, r, sizeof r, MSG_NOSIGNAL);
    };
    // The client gives up at about 1000 ms and sends its second request at once. The reply with
    // 111 leaves at about 1500 ms, in the middle of the second wait, and 222 follows directly, so
    // one transaction meets both replies.
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const auto first = readRequest(fd);
        std::this_thread::sleep_for(1500ms);
        reply(fd, first, 111);
        const auto second = readRequest(fd);
        reply(fd, second, 222);
        std::this_thread::sleep_for(500ms);
        ::close(fd);
    });

    core::TcpTransport tcp("127.0.0.1", ntohs(a.sin_port), 1000ms, {});
    tcp.maintain();
    std::uint16_t reg = 0;
    EXPECT_EQ(tcp.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0, std::span(&reg, 1)).error,
        ModbusError::NoReply);
    EXPECT_TRUE(tcp.connected()) << "a reply that has not begun leaves the connection as it is";
    ASSERT_TRUE(tcp.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0, std::span(&reg, 1)).ok());
    EXPECT_EQ(reg, 222);
    // The thread uses `listener` and the lambdas by reference, so it must end before the socket is
    // closed and they go out of scope.
    server.join();
    ::close(listener);
}

} // namespace
