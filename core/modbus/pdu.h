// The protocol data unit: the function code and what follows it, the same
// bytes on the serial line and over TCP. Requests of functions 03, 04 and 06
// are built here and every reply PDU is checked here; the RTU framing puts
// the slave address and the CRC around a PDU, the TCP framing the MBAP header.
#pragma once

#include "core/modbus/protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace core {

// Function, register (high byte first), then the register count of a read
// or the value of a write (high byte first).
using RequestPdu = std::array<std::uint8_t, 5>;

RequestPdu requestPdu(ModbusFunction function, std::uint16_t reg, std::uint16_t value);

// An exception reply: function | 0x80, exception code.
inline constexpr std::size_t kExceptionPduSize = 2;
// A read reply: function, byte count, two bytes a register.
constexpr std::size_t readReplyPduSize(std::size_t count) { return 2 + 2 * count; }

// The length of the reply PDU to a read of count registers, told by its first
// two bytes: kExceptionPduSize for an exception reply, readReplyPduSize(count)
// when function and byte count are those asked for; nothing when the bytes
// are not a reply to that request.
std::optional<std::size_t> readReplyPduSize(std::uint8_t function, std::uint8_t byteCount, ModbusFunction asked,
    std::size_t count);

// Checks a whole reply PDU to a read of values.size() registers with function:
// an exception reply is named by its code; another function, byte count or
// length is a bad reply. On success stores the registers.
ModbusOutcome checkReadReply(std::span<const std::uint8_t> pdu, ModbusFunction function,
    std::span<std::uint16_t> values);

// Checks a whole reply PDU to the write request: an exception reply is named
// by its code, another function or length is a bad reply, and the right
// function with another register or value is not the echo.
ModbusOutcome checkWriteReply(std::span<const std::uint8_t> pdu, const RequestPdu& request);

} // namespace core
