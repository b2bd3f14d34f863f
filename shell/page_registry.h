// The one place where Orvello's page factory is filled: every page library
// registers its page makers here. A kind without a maker shows the channel
// list page instead.
#pragma once

#include "pages/page_factory.h"

namespace shell {

void registerPages(PageFactory& factory);

} // namespace shell
