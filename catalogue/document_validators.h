#pragma once
// The validators (ETag, Last-Modified) that each cached document came with, kept
// beside it so that a refresh can ask for the document only if it changed.
#include <optional>
#include <string>

#include "fetch.h"

namespace catalogue {

struct DocumentValidators {
  std::string etag;
  std::string last_modified;
  std::string sha256;  // of the document they came with
  bool operator==(const DocumentValidators&) const = default;
};

// The name of the validators' file beside the cached document `name`.
std::string validators_name(const std::string& name);

// The validators stored for the cached document `name`, when they were stored with
// exactly `cached` (the text now in the cache) and hold at least one validator. Two
// files cannot be replaced in one step: the document's checksum ties them, so
// validators left beside another text are never sent.
std::optional<DocumentValidators> cached_validators(const std::string& name, const std::string& cached);

// Keeps the validators that `fetched` came with beside the cached document `name`,
// replaced in one step, and only when they differ from `known` (what is stored).
// An answer without validators removes the stored ones. A failure to write leaves
// the old ones, which no longer match the document and are not sent.
void store_validators(const std::string& name, const Fetched& fetched,
                      const std::optional<DocumentValidators>& known);

}  // namespace catalogue
