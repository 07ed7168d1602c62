#include "bar_text.h"

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

// The bar shows anything from 100 on as full, so the words never pass 100 either.
std::string with_percent(const char* step, double percent) {
  const auto whole = static_cast<int>(std::floor(std::clamp(percent, 0.0, 100.0)));
  return std::string(step) + " " + std::to_string(whole) + "%";
}

}  // namespace

std::string bar_text(device::JobPhase phase, double percent) {
  using device::JobPhase;
  switch (phase) {
    case JobPhase::clip_check: return "Clip check";
    case JobPhase::backup: return "Backup";
    case JobPhase::erase: return "Erasing";
    case JobPhase::write: return with_percent("Writing", percent);
    case JobPhase::verify: return with_percent("Verifying", percent);
    case JobPhase::idle: break;
  }
  return {};
}

}  // namespace ui
