// The check of a site folder as pack would write it: the planned files read in place.
#pragma once

#include "Tools/Pack/SiteCheck.h"
#include "Tools/Pack/SitePlan.h"

namespace tolvane {

// Throws std::runtime_error when the site folder cannot be read.
TCheckReport CheckSitePlan(const TSitePlan& plan, const TCheckOptions& options = {});

}  // namespace tolvane
