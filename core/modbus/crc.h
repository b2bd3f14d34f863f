// The Modbus CRC, alone, so that programs that speak Modbus without the
// station's link can check their frames with it.
#pragma once

#include <cstdint>
#include <span>

namespace core {

// CRC-16/MODBUS: start 0xFFFF, reflected polynomial 0xA001, no final XOR.
// Over a frame with its CRC appended (low byte first) it gives 0.
std::uint16_t modbusCrc(std::span<const std::uint8_t> bytes);

} // namespace core
