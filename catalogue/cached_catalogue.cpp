#include "cached_catalogue.h"

#include <optional>
#include <string>

#include "local_store.h"
#include "release_index.h"
#include "target_header.h"

namespace catalogue {

void add_cached_release_index(Catalogue& into) {
  try {
    if (const std::optional<std::string> text = read_cached(kReleaseIndexFile)) parse_release_index(*text, into);
  } catch (...) {
    // An index that cannot be read adds nothing.
  }
  while (into.targets.size() < into.versions.size()) into.targets.push_back({kChooseVtx});
}

void add_cached_target_header(Catalogue& into) {
  try {
    if (const std::optional<std::string> text = read_cached(kTargetHeaderFile)) parse_target_header(*text, into);
  } catch (...) {
    // A header that cannot be read adds nothing.
  }
}

std::shared_ptr<Catalogue> load_cached_catalogue() {
  auto loaded = std::make_shared<Catalogue>();
  add_cached_release_index(*loaded);
  add_cached_target_header(*loaded);
  return loaded;
}

}  // namespace catalogue
