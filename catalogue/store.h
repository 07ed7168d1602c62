#pragma once
// The catalogue the window shows, shared between the download worker and the window.
#include <atomic>
#include <memory>
#include <mutex>

#include "model.h"

namespace catalogue {

// The published catalogue. The download worker builds a new one aside and publishes
// it whole; readers take a snapshot and keep it as long as they need a consistent
// view.
class CatalogueStore {
 public:
  std::shared_ptr<const Catalogue> snapshot() const;
  void publish(std::shared_ptr<const Catalogue> next);
  // Set once the worker has published the catalogue it loads at its start.
  bool startup_load_done() const { return startup_loaded_.load(std::memory_order_acquire); }
  void mark_startup_load_done() { startup_loaded_.store(true, std::memory_order_release); }

 private:
  // A mutex guards only the pointer copy: GCC 12's std::atomic<std::shared_ptr>
  // unlocks a load with relaxed order, which ThreadSanitizer rightly reports.
  mutable std::mutex mutex_;
  std::shared_ptr<const Catalogue> current_ = std::make_shared<const Catalogue>();
  std::atomic<bool> startup_loaded_{false};
};

}  // namespace catalogue
