// Channel tables that tests of several rooms build the same way.
#pragma once

#include <string>

namespace testing_support {

// One line of a station's channel base (chanel.bas): channel code, named
// "Канал code", in kPa on 0 … 1000 with technological limits 100 / 900 and
// alarm limits 50 / 950, read from (measured) or written to (a set point)
// register reg of slave 1 with decimals places.
inline std::string channelLine(const std::string& code, bool measured, bool archived = true, int reg = 4096,
    int decimals = 1)
{
    return code + "\\Канал " + code + "/кПа(0.000,1000.000)100.000;900.000[50.000|950.000]" + (measured ? "R" : "W")
        + ">0<" + (archived ? "1" : "0") + "#1$" + std::to_string(reg) + ":" + std::to_string(decimals) + "~a~~0~0~";
}

} // namespace testing_support
