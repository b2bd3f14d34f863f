/*
 * Converts between Modbus registers and channel values in both directions. Reading joins one or
 * two registers by type and byte order, then scales the raw number; writing scales a set-point and
 * rounds it to an integer. The parse functions turn setting and channel texts into the
 * enumerations that steer this, and fall back to a default for unknown text.
 */
#include "core/modbus/decoding.h"

#include "core/channel_table.h"

#include <bit>
#include <cmath>

namespace core {

WordOrder parseWordOrder(std::string_view text)
{
    if (text == "CDAB")
        return WordOrder::CDAB;
    if (text == "BADC")
        return WordOrder::BADC;
    if (text == "DCBA")
        return WordOrder::DCBA;
    return WordOrder::ABCD;
}

RegisterType parseRegisterType(std::string_view dataType)
{
    // Must come first: front() on an empty view is undefined.
    if (dataType.empty())
        return RegisterType::Word;
    switch (dataType.front()) {
    case 'D': return RegisterType::DWord;
    case 'F': return RegisterType::Float;
    default: return RegisterType::Word;
    }
}

namespace {

std::uint16_t swapBytes(std::uint16_t v)
{
    // The shift works on an int, so the cast has to drop the upper bits: 0x1234 becomes 0x123412,
    // then 0x3412.
    return static_cast<std::uint16_t>(v << 8 | v >> 8);
}

} // namespace

std::uint32_t joinRegisters(std::uint16_t first, std::uint16_t second, WordOrder order)
{
    // For the value 0x11223344 sent as CDAB, first is 0x3344 and second is 0x1122; swapping the
    // halves restores it.
    switch (order) {
    case WordOrder::ABCD: return std::uint32_t{first} << 16 | second;
    case WordOrder::CDAB: return std::uint32_t{second} << 16 | first;
    case WordOrder::BADC: return std::uint32_t{swapBytes(first)} << 16 | swapBytes(second);
    case WordOrder::DCBA: return std::uint32_t{swapBytes(second)} << 16 | swapBytes(first);
    }
    return 0;
}

// The inverse of joinRegisters: joining out[0] and out[1] in the same order gives bits again.
void splitRegisters(std::uint32_t bits, WordOrder order, std::uint16_t out[2])
{
    const auto ab = static_cast<std::uint16_t>(bits >> 16);
    const auto cd = static_cast<std::uint16_t>(bits & 0xFFFF);
    switch (order) {
    case WordOrder::ABCD: out[0] = ab; out[1] = cd; break;
    case WordOrder::CDAB: out[0] = cd; out[1] = ab; break;
    case WordOrder::BADC: out[0] = swapBytes(ab); out[1] = swapBytes(cd); break;
    case WordOrder::DCBA: out[0] = swapBytes(cd); out[1] = swapBytes(ab); break;
    }
}

double registerValue(std::span<const std::uint16_t> regs, RegisterType type, WordOrder order, bool discrete,
    int decimals)
{
    // A float is already in channel units, so discrete and decimals have no effect on it.
    if (type == RegisterType::Float) {
        const float v = std::bit_cast<float>(joinRegisters(regs[0], regs[1], order));
        return std::isnan(v) ? kNoValue : v;
    }
    // The signed cast makes 0xFFFF read as -1. regs[1] is touched only for two-register types, so
    // a WORD needs just one element.
    const double raw = type == RegisterType::Word ? static_cast<std::int16_t>(regs[0])
                                                  : static_cast<std::int32_t>(joinRegisters(regs[0], regs[1], order));
    if (discrete)
        return raw > 0 ? 1.0 : raw;
    return raw / std::pow(10.0, decimals);
}

std::int64_t setpointInteger(double value, int decimals)
{
    // Rounding the scaled value gives the integer of the rounded value without
    // the error of scaling a rounded value back (0.29 with 2 decimals is 29).
    const double scaled = std::round(value * std::pow(10.0, decimals));
    // Lies below the int64 maximum of about 9.22e18, so the casts below stay in range; converting
    // a larger double would be undefined.
    constexpr double kLimit = 9.0e18;
    if (!std::isfinite(scaled))
        return 0;
    if (scaled > kLimit)
        return static_cast<std::int64_t>(kLimit);
    if (scaled < -kLimit)
        return static_cast<std::int64_t>(-kLimit);
    return static_cast<std::int64_t>(scaled);
}

std::optional<std::int64_t> setpointRegisterValue(double value, int decimals)
{
    // A huge value scales to infinity, which must not pass for the 0 that
    // setpointInteger makes of it.
    const double scaled = std::round(value * std::pow(10.0, decimals));
    // The check is on the scaled value: with 1 decimal, 6553.5 gives 65535 and fits, while 6553.6
    // gives 65536 and is refused.
    if (!std::isfinite(scaled) || scaled < -32768.0 || scaled > 65535.0)
        return std::nullopt;
    return setpointInteger(value, decimals);
}

} // namespace core
