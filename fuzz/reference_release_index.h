#pragma once
// A second, independent reading of the release index for the fuzzer to compare
// with: the whole text parsed as a JSON document, then walked.
#include <string_view>

#include "model.h"

namespace fuzz_reference {

void parse_release_index(std::string_view text, catalogue::Catalogue& into);

}  // namespace fuzz_reference
