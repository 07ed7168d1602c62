#pragma once
// The window's fixed texts, the same in every face.
#include <string>

#include "program_version.h"
#include "view.h"

namespace ui {

inline std::string window_title() { return std::string("Tavrin VTX Programmer v") + kProgramVersion; }

// The caption of a button; null for the drop-down lists. The two load buttons have
// always been spelled "Firmawre" on screen, and users, guides and pictures find them
// by that text, so the spelling stays.
constexpr const char* button_text(Control control) {
  switch (control) {
    case Control::refresh: return "Refresh";
    case Control::auto_detect: return "Auto detect";
    case Control::load_online: return "Load Firmawre(Online)";
    case Control::load_local: return "Load Firmawre(Local)";
    case Control::update: return "Update";
    case Control::version_list:
    case Control::target_list:
      break;
  }
  return nullptr;
}

// What each status label shows. The FW label names where the firmware came from.
inline constexpr char kProgText[] = "PROG";
inline constexpr char kVtxText[] = "VTX";
inline constexpr char kNoFirmwareText[] = "FW:";
inline constexpr char kLocalFirmwareText[] = "FW:Local";
inline constexpr char kOnlineFirmwareText[] = "FW:Online";

// Follows a pre-release's tag in the version list; the tag alone stays its key.
inline constexpr char kPreReleaseMark[] = " (pre-release)";

}  // namespace ui
