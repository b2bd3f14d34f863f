/*
 * Computes the CRC bit by bit, without a lookup table; an empty span returns the start value
 * 0xFFFF.
 */
#include "core/modbus/crc.h"

namespace core {

std::uint16_t modbusCrc(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

} // namespace core
