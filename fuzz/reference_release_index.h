#pragma once
// A second, independent reading of the release index for the fuzzer to compare
// with: the whole text parsed as a JSON document, then walked.
#include <string_view>

#include "download.h"

namespace fuzz_reference {

void parse_release_index(std::string_view text, Download::Catalogue& into);

}  // namespace fuzz_reference
