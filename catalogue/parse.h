#pragma once
// The two catalogue parsers over text already in memory; ParseReleaseInfo and
// ParseCommonInfo read the cached files and hand their text to these.
#include <string_view>

#include "download.h"

namespace Download {

// Adds the releases of a release index to `into`, as ParseReleaseInfo does.
void parse_release_index(std::string_view text, Catalogue& into);

// Adds the targets of a target-ID header to `into`, as ParseCommonInfo does.
void parse_target_header(std::string_view text, Catalogue& into);

}  // namespace Download
