// Registers the panel page and the two bar graph pages with Orvello's view.
#pragma once

namespace shell {
class PageFactory;
}

namespace indicators {

inline constexpr int kVerticalBarKind = 2;
inline constexpr int kHorizontalBarKind = 3;
inline constexpr int kPanelKind = 4;

// Adds the makers of page kinds 2 (vertical bars), 3 (horizontal bars) and
// 4 (panel) to the factory.
void registerIndicatorPages(shell::PageFactory& factory);

} // namespace indicators
