// Text from files and peers made fit for a terminal.
#pragma once

#include <string>
#include <string_view>

namespace service {

// Control characters (C0, DEL and C1) and bytes that are not UTF-8 are shown
// as \xHH, so that a crafted channel base cannot drive the terminal.
std::string printable(std::string_view text);

} // namespace service
