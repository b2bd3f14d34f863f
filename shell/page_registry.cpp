/*
 * Hands the caller's factory to the trend, indicator and archive libraries in turn, and keeps no
 * reference to it afterwards.
 */
#include "shell/page_registry.h"

#include "archive_pages/archive_graph_page.h"
#include "indicators/indicator_pages.h"
#include "trends/trend_page.h"

namespace shell {

void registerPages(PageFactory& factory)
{
    trends::registerTrendPages(factory);      // kinds 0, 1
    indicators::registerIndicatorPages(factory); // kinds 2, 3, 4
    archive::registerArchivePages(factory);   // kinds 5, 6
}

} // namespace shell
