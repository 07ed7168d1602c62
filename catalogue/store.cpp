#include "store.h"

#include <utility>

namespace catalogue {

std::shared_ptr<const Catalogue> CatalogueStore::snapshot() const {
  const std::lock_guard lock(mutex_);
  return current_;
}

void CatalogueStore::publish(std::shared_ptr<const Catalogue> next) {
  {
    const std::lock_guard lock(mutex_);
    current_.swap(next);
  }
  // The old catalogue is released here, outside the lock, when `next` goes.
}

}  // namespace catalogue
