#pragma once
// The firmware catalogue: versions, their targets, the archive of each, target ids.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace catalogue {

// A map that iterates in first-insertion order; a repeated key keeps its place and
// takes the newest value.
class InsertionOrderedMap {
 public:
  void insert_or_assign(const std::string& key, long long value);
  const long long* find(const std::string& key) const;  // null when absent
  const std::vector<std::pair<std::string, long long>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, long long>> entries_;
  std::map<std::string, std::size_t> index_;
};

// Entry 0 of every target list: the placeholder shown until a target is chosen.
inline const std::string kChooseVtx = "Choose a VTX";
inline const std::string kChooseVersion = "Choose a Version";

// Versions and their targets, the archive of each (version, target), and the target
// ids. versions[i] goes with targets[i]; entry 0 of both lists every known target.
struct Catalogue {
  std::vector<std::string> versions{kChooseVersion};
  std::vector<std::vector<std::string>> targets{{kChooseVtx}};
  std::map<std::string, std::map<std::string, std::string>> archive_urls;  // version -> target -> url
  // The published SHA-256 of each archive that has one (64 lower-case hex digits), by
  // its URL; an archive missing here is loaded unverified.
  std::map<std::string, std::string> archive_digests;
  InsertionOrderedMap target_ids;
  std::set<std::string> prereleases;  // the versions the index marks as pre-releases
};

}  // namespace catalogue
