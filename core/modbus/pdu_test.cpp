// One table of reply PDUs, framed for the serial line (slave address and
// CRC) and for TCP (the unit of the MBAP header), and checked the way each
// transport checks what came back.
#include "core/modbus/crc.h"
#include "core/modbus/pdu.h"
#include "core/modbus/rtu_transport.h"
#include "core/modbus/tcp_transport.h"

#include <gtest/gtest.h>

#include <vector>

using core::ModbusError;
using core::ModbusFunction;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUnit = 1;

Bytes rtuFrame(std::uint8_t unit, const Bytes& pdu)
{
    Bytes f = pdu;
    f.insert(f.begin(), unit);
    const std::uint16_t crc = core::modbusCrc(f);
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

struct ReplyCase {
    const char* what;
    std::uint8_t unit;
    Bytes pdu;
    ModbusError rtu;
    ModbusError tcp;
};

// Function 03 for 2 registers: 123.456f as 42F6 E979.
TEST(ReplyPdu, ReadRepliesAreCheckedAlikeOnBothFramings)
{
    const ReplyCase cases[] = {
        {"good read", kUnit, {0x03, 0x04, 0x42, 0xF6, 0xE9, 0x79}, ModbusError::None, ModbusError::None},
        {"exception 2", kUnit, {0x83, 0x02}, ModbusError::Exception, ModbusError::Exception},
        {"another unit", 2, {0x03, 0x04, 0x42, 0xF6, 0xE9, 0x79}, ModbusError::BadReply, ModbusError::BadReply},
        {"wrong function", kUnit, {0x04, 0x04, 0x42, 0xF6, 0xE9, 0x79}, ModbusError::BadReply,
            ModbusError::BadReply},
        {"exception of another function", kUnit, {0x84, 0x02}, ModbusError::BadReply, ModbusError::BadReply},
        {"byte count short", kUnit, {0x03, 0x02, 0x42, 0xF6}, ModbusError::BadReply, ModbusError::BadReply},
        {"byte count long", kUnit, {0x03, 0x06, 0x42, 0xF6, 0xE9, 0x79, 0x00, 0x00}, ModbusError::BadReply,
            ModbusError::BadReply},
        // The serial line waits for the rest; TCP's header said the PDU ends here.
        {"registers cut short", kUnit, {0x03, 0x04, 0x42, 0xF6}, ModbusError::NoReply, ModbusError::BadReply},
    };
    for (const auto& c : cases) {
        for (const bool rtu : {true, false}) {
            std::uint16_t regs[2] = {0xAAAA, 0xAAAA};
            const core::ModbusOutcome o = rtu
                ? core::checkRtuReadReply(rtuFrame(c.unit, c.pdu), kUnit, ModbusFunction::ReadHoldingRegisters, regs)
                : core::checkMbapReadReply(c.unit, c.pdu, kUnit, ModbusFunction::ReadHoldingRegisters, regs);
            const char* framing = rtu ? "RTU" : "TCP";
            EXPECT_EQ(o.error, rtu ? c.rtu : c.tcp) << c.what << " over " << framing;
            if (o.error == ModbusError::Exception) {
                EXPECT_EQ(o.exceptionCode, c.pdu[1]) << c.what << " over " << framing;
            }
            const bool stored = regs[0] == 0x42F6 && regs[1] == 0xE979;
            const bool untouched = regs[0] == 0xAAAA && regs[1] == 0xAAAA;
            EXPECT_TRUE(o.ok() ? stored : untouched) << c.what << " over " << framing << ": registers";
        }
    }
}

// Function 06 of 123 at 0x1000: the request's PDU is 06 10 00 00 7B.
TEST(ReplyPdu, WriteRepliesAreCheckedAlikeOnBothFramings)
{
    const ReplyCase cases[] = {
        {"echo", kUnit, {0x06, 0x10, 0x00, 0x00, 0x7B}, ModbusError::None, ModbusError::None},
        {"another value", kUnit, {0x06, 0x10, 0x00, 0x00, 0x7C}, ModbusError::NotEcho, ModbusError::NotEcho},
        {"another register", kUnit, {0x06, 0x10, 0x01, 0x00, 0x7B}, ModbusError::NotEcho, ModbusError::NotEcho},
        // On the line a write waits for a whole 8-byte frame, so a 5-byte
        // exception reply is one that did not come in time.
        {"exception 4", kUnit, {0x86, 0x04}, ModbusError::NoReply, ModbusError::Exception},
        // On the line any whole frame with a right CRC but the echo is not the echo.
        {"wrong function", kUnit, {0x03, 0x10, 0x00, 0x00, 0x7B}, ModbusError::NotEcho, ModbusError::BadReply},
        {"another unit", 2, {0x06, 0x10, 0x00, 0x00, 0x7B}, ModbusError::NotEcho, ModbusError::BadReply},
        {"too long", kUnit, {0x06, 0x10, 0x00, 0x00, 0x7B, 0x00}, ModbusError::BadCrc, ModbusError::BadReply},
    };
    const core::RequestPdu request = core::requestPdu(ModbusFunction::WriteSingleRegister, 0x1000, 123);
    ASSERT_EQ(request, (core::RequestPdu{0x06, 0x10, 0x00, 0x00, 0x7B}));
    const core::ModbusFrame frame = core::writeRegisterRequest(kUnit, 0x1000, 123);
    for (const auto& c : cases) {
        const auto rtu = core::checkRtuWriteReply(rtuFrame(c.unit, c.pdu), frame);
        EXPECT_EQ(rtu.error, c.rtu) << c.what << " over RTU";
        const auto tcp = core::checkMbapWriteReply(c.unit, c.pdu, kUnit, request);
        EXPECT_EQ(tcp.error, c.tcp) << c.what << " over TCP";
        if (tcp.error == ModbusError::Exception) {
            EXPECT_EQ(tcp.exceptionCode, 4);
        }
    }
}

} // namespace
