/*
 * Builds five-byte request PDUs and judges reply PDUs against them, with no knowledge of slave
 * address, CRC or MBAP header. Both reply checks look for an exception first, then the shape, then
 * the content, so the outcome names the first mismatch.
 */
#include "core/modbus/pdu.h"

#include <algorithm>

namespace core {

namespace {

std::uint8_t high(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// For function 0x03 this matches 0x83 plus one code byte; testing the size first keeps an empty
// span from being indexed.
bool isException(std::span<const std::uint8_t> pdu, std::uint8_t function)
{
    return pdu.size() == kExceptionPduSize && pdu[0] == (function | 0x80);
}

} // namespace

RequestPdu requestPdu(ModbusFunction function, std::uint16_t reg, std::uint16_t value)
{
    return {static_cast<std::uint8_t>(function), high(reg), low(reg), high(value), low(value)};
}

// For 2 registers of function 03, bytes 03 04 give 6, 83 02 gives 2 and 03 02 gives nothing. In an
// exception reply byteCount is really the exception code, so it is not tested there.
std::optional<std::size_t> readReplyPduSize(std::uint8_t function, std::uint8_t byteCount, ModbusFunction asked,
    std::size_t count)
{
    const auto fn = static_cast<std::uint8_t>(asked);
    if (function == (fn | 0x80))
        return kExceptionPduSize;
    if (function == fn && byteCount == 2 * count)
        return readReplyPduSize(count);
    return std::nullopt;
}

ModbusOutcome checkReadReply(std::span<const std::uint8_t> pdu, ModbusFunction function,
    std::span<std::uint16_t> values)
{
    const auto fn = static_cast<std::uint8_t>(function);
    if (isException(pdu, fn))
        return {ModbusError::Exception, pdu[1]};
    // The size is compared first so that a short PDU is not indexed. Values are stored only after
    // this test, so a failed read leaves them untouched.
    if (pdu.size() != readReplyPduSize(values.size()) || pdu[0] != fn || pdu[1] != 2 * values.size())
        return {ModbusError::BadReply};
    // Registers go high byte first.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(pdu[2 + 2 * i] << 8 | pdu[3 + 2 * i]);
    return {};
}

ModbusOutcome checkWriteReply(std::span<const std::uint8_t> pdu, const RequestPdu& request)
{
    if (isException(pdu, request[0]))
        return {ModbusError::Exception, pdu[1]};
    // The equal size also bounds the comparison below, which is given no end for request.
    if (pdu.size() != request.size() || pdu[0] != request[0])
        return {ModbusError::BadReply};
    // Function 06 answers with the echo of its request.
    if (!std::equal(pdu.begin(), pdu.end(), request.begin()))
        return {ModbusError::NotEcho};
    return {};
}

} // namespace core
