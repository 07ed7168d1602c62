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

std::string bar_text(device::UpdatePhase phase, double percent) {
  using device::UpdatePhase;
  switch (phase) {
    case UpdatePhase::clip_check: return "Clip check";
    case UpdatePhase::backup: return "Backup";
    case UpdatePhase::erasing: return "Erasing";
    case UpdatePhase::writing: return with_percent("Writing", percent);
    case UpdatePhase::verifying: return with_percent("Verifying", percent);
    case UpdatePhase::idle: break;
  }
  return {};
}

}  // namespace ui
