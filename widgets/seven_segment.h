// Seven-segment cells: which segments show a digit, and how a number is laid
// out on a row of cells. Plain logic used by the seven-segment widgets.
//
// Segment bits: bit 0 a (top), then clockwise bit 1 b (upper right), bit 2 c
// (lower right), bit 3 d (bottom), bit 4 e (lower left), bit 5 f (upper left),
// bit 6 g (middle). A mask of 0 shows nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace indicators {

inline constexpr std::uint8_t kSegmentMaskAll = 0x7F;
inline constexpr std::uint8_t kMinusSegments = 0x40;
inline constexpr std::array<std::uint8_t, 10> kDigitSegments{
    0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

struct SegmentCell {
    std::uint8_t segments = 0;
    bool point = false; // the decimal point after this cell
    bool operator==(const SegmentCell&) const = default;
};

// A number on `digits` cells, right-aligned, rounded to `decimals` digits
// after the point; the minus sign takes a cell of its own, and a value that
// rounds to zero shows no sign.
// A value too wide for its cells first loses decimals, one at a time, until
// it fits (11111 with two decimals on six cells shows 11111.0); when even its
// whole part does not fit, or it is not a finite number, every cell shows a
// dash (the middle segment) — an overflow is never shown as a wrong number.
std::vector<SegmentCell> numberCells(double value, int decimals, int digits);

// The cells read back as text: digits, "-", " " for a blank cell, "." after a
// cell with its point, "?" for any other pattern. For tests and accessibility.
std::string cellsText(const std::vector<SegmentCell>& cells);

} // namespace indicators
