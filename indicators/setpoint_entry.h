// Checking a set-point typed by the operator against its channel: a number
// within the measuring range with at most the channel's decimal places.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace indicators {

struct SetpointEntry {
    std::optional<double> value; // the accepted value
    std::string error;           // why it was refused, in the station's language
};

// text: an optional sign, digits, and a point or comma with at most
// `decimals` digits after it; blanks around it are ignored. The value must
// lie between scaleLow and scaleHigh inclusive, in either order of the two.
SetpointEntry checkSetpoint(std::string_view text, double scaleLow, double scaleHigh, int decimals);

// v with `decimals` digits after the point (C locale), as the entry shows it.
std::string formatFixed(double v, int decimals);

} // namespace indicators
