#pragma once
// The target-ID header: the firmware's table of target names and their ids.
#include <string_view>

#include "model.h"

namespace catalogue {

// Adds the targets of a target-ID header to `into`: their names to target list 0,
// their ids to the id table.
void parse_target_header(std::string_view text, Catalogue& into);

}  // namespace catalogue
