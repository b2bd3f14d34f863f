/*
 * Builds Modbus requests, checks RTU read replies, and turns outcomes into status text and
 * counters. Both request builders put 16-bit fields on the wire high byte first; the RTU one then
 * appends a CRC, while the TCP one prepends a header instead. The functions keep no state between
 * calls, so the caller supplies the buffers and the counters. ModbusOutcome is the common
 * currency: the reply check produces it, and the text and counting functions consume it.
 */
#include "core/modbus/protocol.h"

#include "core/modbus_crc.h"

namespace core {

namespace {

void bump(std::atomic<std::uint64_t>& c)
{
    // Relaxed order keeps each increment atomic but orders nothing between counters, so a reader
    // may briefly see a transaction without its outcome.
    c.fetch_add(1, std::memory_order_relaxed);
}

std::uint8_t high(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

} // namespace

std::string modbusExceptionName(std::uint8_t code)
{
    switch (code) {
    case 0x01: return "недопустимая функция";
    case 0x02: return "недопустимый адрес данных";
    case 0x03: return "недопустимое значение данных";
    case 0x04: return "отказ устройства";
    case 0x05: return "запрос принят, выполняется";
    case 0x06: return "устройство занято";
    case 0x08: return "ошибка чётности памяти";
    case 0x0A: return "шлюз: нет пути";
    case 0x0B: return "шлюз: устройство не ответило";
    // Codes without a name, 7 and 9 among them, are shown in decimal: 0x0E gives "код 14".
    default: return "код " + std::to_string(code);
    }
}

std::string modbusOutcomeText(const ModbusOutcome& outcome)
{
    switch (outcome.error) {
    case ModbusError::None: return "нет";
    case ModbusError::PortNotOpen: return "нет порта или соединения";
    case ModbusError::NotSent: return "запрос не отправлен";
    case ModbusError::NoReply: return "нет ответа";
    case ModbusError::BadCrc: return "ошибка CRC";
    case ModbusError::NotEcho: return "ответ не эхо";
    case ModbusError::Exception:
        return "исключение " + std::to_string(outcome.exceptionCode) + ": " + modbusExceptionName(outcome.exceptionCode);
    case ModbusError::BadReply: return "чужой или неверный ответ";
    }
    return {};
}

void countOutcome(ModbusCounters* counters, const ModbusOutcome& outcome)
{
    // Counting is optional: a null pointer makes the call a no-op.
    if (!counters)
        return;
    bump(counters->transactions);
    // Each error value has its own counter, so once updates settle the outcome counters add up to
    // transactions. A new ModbusError needs a case here and in modbusOutcomeText.
    switch (outcome.error) {
    case ModbusError::None: bump(counters->successes); break;
    case ModbusError::PortNotOpen: bump(counters->portNotOpen); break;
    case ModbusError::NotSent: bump(counters->writeFailures); break;
    case ModbusError::NoReply: bump(counters->noReply); break;
    case ModbusError::BadCrc: bump(counters->crcFailures); break;
    case ModbusError::NotEcho: bump(counters->notEcho); break;
    case ModbusError::Exception: bump(counters->exceptions); break;
    case ModbusError::BadReply: bump(counters->badReplies); break;
    }
}

ModbusFrame readRegistersRequest(std::uint8_t slave, ModbusFunction function, std::uint16_t reg, std::uint16_t count)
{
    ModbusFrame f{slave, static_cast<std::uint8_t>(function), high(reg), low(reg), high(count), low(count), 0, 0};
    // The CRC covers the six bytes before it; the two zeros are only room for it.
    const std::uint16_t crc = modbusCrc(std::span(f).first(6));
    // The low byte of the CRC goes first on the wire.
    f[6] = low(crc);
    f[7] = high(crc);
    return f;
}

ModbusOutcome checkRtuReadReply(std::span<const std::uint8_t> reply, std::uint8_t slave, ModbusFunction function,
    std::span<std::uint16_t> values)
{
    const auto fn = static_cast<std::uint8_t>(function);
    // An exception reply is the shortest one: slave, function | 0x80, code, CRC.
    constexpr std::size_t kExceptionSize = 5;
    // Shorter input is rejected first, which makes reading reply[0] to reply[2] below valid.
    if (reply.size() < kExceptionSize)
        return {ModbusError::NoReply};
    if (reply[0] != slave)
        return {ModbusError::BadReply};
    // Tested before the byte count, because in an exception reply the third byte is the code. For
    // function 0x03 the marked function is 0x83.
    if (reply[1] == (fn | 0x80)) {
        // Running the CRC over a frame together with its own CRC, low byte first, gives zero when
        // the frame is intact.
        if (modbusCrc(reply.first(kExceptionSize)) != 0)
            return {ModbusError::BadCrc};
        return {ModbusError::Exception, reply[2]};
    }
    if (reply[1] != fn || reply[2] != 2 * values.size())
        return {ModbusError::BadReply};
    // Two registers make 5 + 4 = 9 bytes. Bytes past that length are ignored.
    const std::size_t whole = rtuReadReplySize(values.size());
    if (reply.size() < whole)
        return {ModbusError::NoReply};
    if (modbusCrc(reply.first(whole)) != 0)
        return {ModbusError::BadCrc};
    // Data starts after slave, function and byte count: bytes 0x01 0x2C at offsets 3 and 4 become
    // 300. No failure path gets here, so values stays untouched unless the reply is good.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(reply[3 + 2 * i] << 8 | reply[4 + 2 * i]);
    return {};
}

MbapRequest mbapRequest(std::uint16_t transaction, std::uint8_t unit, ModbusFunction function, std::uint16_t reg,
    std::uint16_t value)
{
    // Length counts the unit identifier and the PDU: 1 + 5 bytes.
    return {high(transaction), low(transaction), 0, 0, 0, 6, unit, static_cast<std::uint8_t>(function), high(reg),
        low(reg), high(value), low(value)};
}

} // namespace core
