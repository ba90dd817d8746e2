// Whether a publication has audio or video of its own, for the page-side media path.
#pragma once

#include "Runtime/Core/ZipReader.h"

namespace tolvane {

// True when an entry of zip would be served as audio or video (by the content type of its
// name, as the scheme gives it). A publication without any gets no media script in its pages:
// there is nothing for it to hand the player, and watching every element a long page adds
// costs its load.
bool HoldsMedia(const TZipReader& zip);

}  // namespace tolvane
