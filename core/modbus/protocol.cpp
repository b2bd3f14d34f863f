/*
 * Turns the outcome of a transaction into Russian status text and into counter increments. The two
 * switches over ModbusError have no default, so a new enumerator needs a case in both: without one
 * its text would be empty and only transactions would count it.
 */
#include "core/modbus/protocol.h"

namespace core {

namespace {

// Relaxed order loses no increment but orders nothing between counters: a reader may see
// transactions raised before the matching outcome counter.
void bump(std::atomic<std::uint64_t>& c)
{
    c.fetch_add(1, std::memory_order_relaxed);
}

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
    // An unlisted code keeps its decimal number, so 7 gives "код 7".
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
        // Code 2 gives "исключение 2: недопустимый адрес данных".
        return "исключение " + std::to_string(outcome.exceptionCode) + ": " + modbusExceptionName(outcome.exceptionCode);
    case ModbusError::BadReply: return "чужой или неверный ответ";
    }
    // Reached only when error holds none of the enumerators.
    return {};
}

void countOutcome(ModbusCounters* counters, const ModbusOutcome& outcome)
{
    if (!counters)
        return;
    // Counted for every outcome, even PortNotOpen, where nothing was sent. ModbusLink also raises
    // badReplies directly for late bytes, so the outcome counters can add up to more than
    // transactions.
    bump(counters->transactions);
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

} // namespace core
