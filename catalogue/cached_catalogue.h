#pragma once
// The catalogue read from the documents cached in the local store.
#include <memory>

#include "model.h"

namespace catalogue {

// Adds the cached release index to `into`, then pads the target lists so that each
// version has one: a release cut off among its assets keeps its tag with a target
// list holding only the placeholder, so versions and target lists stay aligned. A
// missing or unreadable index adds nothing.
void add_cached_release_index(Catalogue& into);

// Adds the cached target-ID header to `into`. A missing or unreadable header adds
// nothing.
void add_cached_target_header(Catalogue& into);

// A catalogue built from both cached documents.
std::shared_ptr<Catalogue> load_cached_catalogue();

}  // namespace catalogue
