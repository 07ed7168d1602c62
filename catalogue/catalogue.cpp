// The firmware catalogue: its published snapshot, and the two parsers reading the
// cached release index and target-ID header.
#include <limits>
#include <mutex>
#include <optional>

#include "download.h"
#include "parse.h"
#include "regular_file.h"

namespace Download {

void InsertionOrderedMap::insert_or_assign(const std::string& key, long long value) {
  const auto [it, inserted] = index_.try_emplace(key, entries_.size());
  if (inserted) {
    entries_.emplace_back(key, value);
  } else {
    entries_[it->second].second = value;
  }
}

const long long* InsertionOrderedMap::find(const std::string& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

namespace {

// The published snapshot. A mutex guards only the pointer copy: GCC 12's
// std::atomic<std::shared_ptr> unlocks a load with relaxed order, which
// ThreadSanitizer rightly reports as a race with the next store.
struct Published {
  std::mutex mutex;
  std::shared_ptr<const Catalogue> current = std::make_shared<const Catalogue>();
};

Published& published() {
  static Published slot;
  return slot;
}

// A cached document, when a regular file stands at its path. A FIFO there would
// hold the download worker at its start for good, and with it the program's exit.
std::optional<std::string> read_whole_file(const std::string& path) {
  return files::read_regular_file(path, std::numeric_limits<std::size_t>::max());
}

}  // namespace

std::shared_ptr<const Catalogue> catalogue() {
  Published& slot = published();
  const std::lock_guard lock(slot.mutex);
  return slot.current;
}

void publish(std::shared_ptr<const Catalogue> next) {
  Published& slot = published();
  const std::lock_guard lock(slot.mutex);
  // The old catalogue is released outside the lock when `next` goes out of scope.
  slot.current.swap(next);
}

void reset_catalogue() { publish(std::make_shared<const Catalogue>()); }

void ParseReleaseInfo(Catalogue& into) {
  try {
    if (const std::optional<std::string> text = read_whole_file(LocalRootPath + "releases.json")) {
      parse_release_index(*text, into);
    }
  } catch (...) {
    // An index that cannot be read adds nothing.
  }
  // A release cut off among its assets keeps its tag; a placeholder-only target
  // list keeps versions and target lists at the same positions.
  while (into.vtx_name_list.size() < into.version_list.size()) {
    into.vtx_name_list.push_back({kChooseVtx});
  }
}

void ParseCommonInfo(Catalogue& into) {
  try {
    if (const std::optional<std::string> text = read_whole_file(LocalRootPath + "common")) {
      parse_target_header(*text, into);
    }
  } catch (...) {
    // A header that cannot be read adds nothing.
  }
}

}  // namespace Download
