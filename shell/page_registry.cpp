#include "shell/page_registry.h"

namespace shell {

void registerPages(PageFactory& factory)
{
    // Page libraries add their makers here, one call each, for example
    // registerIndicatorPages(factory) for kinds 2, 3 and 4.
    (void)factory;
}

} // namespace shell
