/*
 * Lays a number out on a row of seven-segment cells and reads such a row back as text. The number
 * is first formatted as text with as many decimals as fit, then its characters are turned into
 * segment masks from the right, so unused cells on the left stay blank.
 */
#include "widgets/seven_segment.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace indicators {

namespace {

constexpr int kMaxDecimals = 9;

// value in fixed notation with `decimals` digits, or empty when it needs
// more than `digits` cells.
std::string fitted(double value, int decimals, int digits)
{
    std::array<char, 400> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    std::string s(buf.data(), r.ptr);
    if (!s.empty() && s.front() == '-' && s.find_first_of("123456789") == std::string::npos)
        s.erase(0, 1); // -0.00 shows as 0.00
    // The point shares a cell with the digit before it, so "-5.5" counts as three cells.
    const auto cells = static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return c != '.'; }));
    return cells <= digits ? s : std::string{};
}

} // namespace

std::vector<SegmentCell> numberCells(double value, int decimals, int digits)
{
    digits = std::max(digits, 1);
    std::vector<SegmentCell> cells(static_cast<std::size_t>(digits));
    std::string text;
    if (std::isfinite(value) && std::fabs(value) < 1e15) {
        // Each try formats the original value again, so rounding errors do not add up: 999.96 with
        // one decimal on four cells gives "1000.0", five cells, then "1000".
        for (int d = std::clamp(decimals, 0, kMaxDecimals); d >= 0 && text.empty(); --d)
            text = fitted(value, d, digits);
    }
    if (text.empty()) {
        for (SegmentCell& c : cells)
            c.segments = kMinusSegments;
        return cells;
    }
    // Fill from the right: a '.' marks the cell to its left.
    auto cell = cells.rbegin();
    // Read from the right, the point comes before the digit that carries it: in "12.35" it is
    // remembered after 5 and 3 and set on the 2.
    bool pointPending = false;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (*it == '.') {
            pointPending = true;
            continue;
        }
        cell->segments = *it == '-' ? kMinusSegments : kDigitSegments[static_cast<std::size_t>(*it - '0')];
        cell->point = pointPending;
        pointPending = false;
        // Cannot run past the row, since fitted returned no more than `digits` characters besides
        // the point.
        ++cell;
    }
    return cells;
}

std::string cellsText(const std::vector<SegmentCell>& cells)
{
    std::string out;
    for (const SegmentCell& c : cells) {
        if (c.segments == 0)
            out += ' ';
        else if (c.segments == kMinusSegments)
            out += '-';
        else {
            const auto digit = std::find(kDigitSegments.begin(), kDigitSegments.end(), c.segments);
            out += digit != kDigitSegments.end() ? static_cast<char>('0' + (digit - kDigitSegments.begin())) : '?';
        }
        if (c.point)
            out += '.';
    }
    return out;
}

} // namespace indicators
