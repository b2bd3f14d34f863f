// Register contents to channel values: one register (WORD), or two (DWORD,
// FLOAT) in the word and byte order the controllers of a station use; and
// back, a set-point's value to the register written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace core {

// The four bytes of a 32-bit value, A the most significant, as they follow
// each other in the two registers read (the first register's high byte first).
enum class WordOrder { ABCD, CDAB, BADC, DCBA };

// "ABCD", "CDAB", "BADC", "DCBA"; anything else (an absent setting too) is ABCD.
WordOrder parseWordOrder(std::string_view text);

enum class RegisterType { Word, DWord, Float };

// By the first letter of the data type: 'D' DWORD, 'F' FLOAT; anything else,
// empty included, is WORD.
RegisterType parseRegisterType(std::string_view dataType);
inline int registerCount(RegisterType t) { return t == RegisterType::Word ? 1 : 2; }

// The 32 bits of two registers as read.
std::uint32_t joinRegisters(std::uint16_t first, std::uint16_t second, WordOrder order);
// The two registers that hold bits in the given order (for writing tests and slaves).
void splitRegisters(std::uint32_t bits, WordOrder order, std::uint16_t out[2]);

// A channel's value from its registers (regs holds registerCount(type)): WORD a
// signed 16-bit raw, DWORD a signed 32-bit raw, each scaled like the
// generator's raw (a discrete channel shows 1 for a raw above 0, otherwise the
// raw; an analog one raw / 10^decimals); FLOAT the IEEE-754 single as read,
// except that a NaN, which a controller sends for a value it does not have,
// gives the station's no-value marker.
double registerValue(std::span<const std::uint16_t> regs, RegisterType type, WordOrder order, bool discrete,
    int decimals);

// The register value for a set-point: value rounded to decimals places, as
// an integer of 10^-decimals units; the low 16 bits go on the wire.
std::int64_t setpointInteger(double value, int decimals);

// The register value that writes a set-point: the value rounded to its
// decimals and scaled by 10^decimals. Nothing when that is not finite or does
// not fit a register (−32768 … 65535, negative ones as two's complement).
std::optional<std::int64_t> setpointRegisterValue(double value, int decimals);

} // namespace core
