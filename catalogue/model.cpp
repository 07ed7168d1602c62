/*
 * Pairs stay in a vector in arrival order while a map holds each key's position there.
 */
#include "model.h"

namespace catalogue {

void InsertionOrderedMap::insert_or_assign(const std::string& key, long long value) {
  // The size before appending is the new key's position; a repeated key keeps its old one.
  const auto [it, inserted] = index_.try_emplace(key, entries_.size());
  if (inserted) {
    entries_.emplace_back(key, value);
  } else {
    entries_[it->second].second = value;
  }
}

const long long* InsertionOrderedMap::find(const std::string& key) const {
  const auto it = index_.find(key);
  // Inserting a new key later may reallocate the vector and invalidate this pointer.
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

}  // namespace catalogue
