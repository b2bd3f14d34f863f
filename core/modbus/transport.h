// One request and its reply, whatever carries them: the RTU serial line or a
// Modbus TCP connection. The pollers ask for registers through this and never
// see bytes. A transport belongs to one thread.
#pragma once

#include "core/modbus/protocol.h"

#include <cstdint>
#include <optional>
#include <span>

namespace core {

class ModbusTransport {
public:
    virtual ~ModbusTransport() = default;

    // Reads values.size() registers (1 … kMaxReadRegisters) from reg with
    // function 03 or 04 of unit.
    virtual ModbusOutcome readRegisters(std::uint8_t unit, ModbusFunction function, std::uint16_t reg,
        std::span<std::uint16_t> values) = 0;

    // Function 06; succeeds only on the echo of the request.
    virtual bool writeRegister(std::uint8_t unit, std::uint16_t reg, std::uint16_t value) = 0;

    // Called between transactions: gives the transport the chance to open a
    // lost line or connect again when that is due. Returns promptly.
    virtual void maintain() {}

    // The slave of an earlier transaction whose bytes, sent after that
    // transaction had ended, were found and dropped by the last one; asked
    // once after each transaction. Empty when there were none.
    virtual std::optional<std::uint8_t> takeLateSender() { return std::nullopt; }
};

} // namespace core
