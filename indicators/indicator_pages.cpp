/*
 * Gives the page factory one maker per indicator page kind; each call builds a new page from the
 * context's table, positions and activity functions, under the given parent.
 */
#include "indicators/indicator_pages.h"

#include "indicators/bar_page.h"
#include "indicators/panel_page.h"
#include "pages/page_factory.h"

namespace indicators {

void registerIndicatorPages(shell::PageFactory& factory)
{
    using shell::PageContext;
    factory.add(indicators::kVerticalBarKind, [](const PageContext& ctx, QWidget* parent) -> QWidget* {
        return new indicators::CVerticalBarPage(ctx.table, ctx.positions, parent, {ctx.acquiring, ctx.linkOpen});
    });
    factory.add(indicators::kHorizontalBarKind, [](const PageContext& ctx, QWidget* parent) -> QWidget* {
        return new indicators::CHorizontalBarPage(ctx.table, ctx.positions, parent, {ctx.acquiring, ctx.linkOpen});
    });
    // Only the panel also gets the set-point handler and the alarm state, and it works without
    // either.
    factory.add(indicators::kPanelKind, [](const PageContext& ctx, QWidget* parent) -> QWidget* {
        return new indicators::CPanelPage(
            ctx.table, ctx.positions, ctx.setSetpoint, parent, {ctx.acquiring, ctx.linkOpen}, ctx.alarms);
    });
}

} // namespace indicators
