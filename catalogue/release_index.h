#pragma once
// The release index: GitHub's list of the firmware repository's releases.
#include <string_view>

#include "model.h"

namespace catalogue {

// Adds the releases of a release index to `into`: each release's tag as a version,
// with the names of its archives as that version's targets. A release cut off among
// its assets keeps its tag and gets no target list (the caller pads the lists).
void parse_release_index(std::string_view text, Catalogue& into);

}  // namespace catalogue
