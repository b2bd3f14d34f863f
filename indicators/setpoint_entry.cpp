/*
 * Turns typed text into a number or into a reason for refusing it. checkSetpoint trims the text,
 * scans its form by hand, converts it and then tests the range and the register's capacity,
 * returning at the first failure. The scan comes before the conversion because from_chars would
 * also take forms such as 1e3.
 */
#include "indicators/setpoint_entry.h"

#include "core/station.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace indicators {

std::string formatFixed(double v, int decimals)
{
    // The largest double has 309 whole digits; with a sign, a point and nine decimals that is 320
    // characters, so the conversion fits.
    std::array<char, 400> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, std::clamp(decimals, 0, 9));
    return std::string(buf.data(), r.ptr);
}

SetpointEntry checkSetpoint(std::string_view text, double scaleLow, double scaleHigh, int decimals)
{
    // Keeps the later cast to size_t from turning a negative count into a huge limit.
    decimals = std::max(decimals, 0);
    // isspace needs a value in the unsigned char range; a plain char may be negative for non-ASCII
    // bytes.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.empty())
        return {std::nullopt, "Введите значение."};

    std::string number(text);
    // Every comma is replaced, so 1,2,3 becomes 1.2.3 and fails the scan at its second point.
    std::replace(number.begin(), number.end(), ',', '.');
    std::size_t pos = number.front() == '-' || number.front() == '+' ? 1 : 0;
    const std::size_t digitsStart = pos;
    while (pos < number.size() && std::isdigit(static_cast<unsigned char>(number[pos])))
        ++pos;
    std::size_t wholeDigits = pos - digitsStart;
    std::size_t fraction = 0;
    if (pos < number.size() && number[pos] == '.') {
        ++pos;
        const std::size_t fracStart = pos;
        while (pos < number.size() && std::isdigit(static_cast<unsigned char>(number[pos])))
            ++pos;
        fraction = pos - fracStart;
    }
    // Something must have been scanned to the end and at least one digit seen: 1e3 stops at the e,
    // and a lone point has no digits. Both .5 and 5. pass.
    if (pos != number.size() || wholeDigits + fraction == 0)
        return {std::nullopt, "Значение должно быть числом."};
    // Typed digits count, zeros included: 5.0 is refused for a channel without decimals.
    if (fraction > static_cast<std::size_t>(decimals)) {
        if (decimals == 0)
            return {std::nullopt, "Значение должно быть целым."};
        return {std::nullopt, "Слишком много знаков после запятой: не более " + std::to_string(decimals) + "."};
    }

    double v = 0;
    // from_chars accepts a leading minus but not a plus.
    const char* begin = number.data() + (number.front() == '+' ? 1 : 0);
    const auto r = std::from_chars(begin, number.data() + number.size(), v);
    // A number too large for a double is reported through ec.
    if (r.ec != std::errc{} || !std::isfinite(v))
        return {std::nullopt, "Значение должно быть числом."};

    const double low = std::min(scaleLow, scaleHigh);
    const double high = std::max(scaleLow, scaleHigh);
    if (v < low || v > high)
        return {std::nullopt, "Значение должно лежать в пределах от " + formatFixed(low, decimals) + " до "
                + formatFixed(high, decimals) + "."};
    // A measuring range wider than a register can hold at these decimals.
    if (!core::setpointRegisterValue(v, decimals))
        return {std::nullopt, "Значение не помещается в регистр контроллера: от -32768 до 65535 в единицах последнего знака."};
    if (v == 0)
        v = 0; // "-0" is stored as 0
    return {v, {}};
}

} // namespace indicators
