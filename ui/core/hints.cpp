// Tooltips that say what the indicators mean and what a disabled control waits for,
// so that a grey window tells the user what to do.
#include "hints.h"

#include <cstdio>

namespace ui {

namespace {

#if defined(_WIN32)
constexpr Installation kInstallation = Installation::windows;
#elif defined(TAVRIN_PACKAGED)
constexpr Installation kInstallation = Installation::package;
#else
constexpr Installation kInstallation = Installation::source_tree;
#endif
constexpr AdapterAdvice kAdvice = adapter_advice<kInstallation>();

}  // namespace

Installation this_installation() { return kInstallation; }

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new problem that has no text. For none the result is empty.
std::string adapter_problem_text(device::AdapterProblem problem) {
  switch (problem) {
    case device::AdapterProblem::serial_mode:
      return "The CH341A is in serial mode (1a86:5523): move its jumper to the SPI/I2C position and replug it";
    case device::AdapterProblem::no_permission:
      return kAdvice.no_permission;
    case device::AdapterProblem::none:
      break;
  }
  return {};
}

// The order matters: a connected adapter outranks any problem still passed in, and a named problem
// outranks the general advice to plug one in.
std::string prog_tip(bool adapter, device::AdapterProblem problem) {
  if (adapter) return "CH341A programmer connected";
  if (problem != device::AdapterProblem::none) return adapter_problem_text(problem);
  return kAdvice.no_adapter;
}

std::string vtx_tip(bool adapter, bool chip, std::uint32_t jedec_id, bool clip_unstable) {
  // Tested before the chip, because a loose clip makes the chip come and go and the tip would
  // otherwise flip between texts. Without the adapter the clip is not blamed.
  if (adapter && clip_unstable) return kLooseClipText;
  if (!chip || !adapter) return "No supported flash chip answers: check the clip and its orientation";
  if (jedec_id == 0) return "Flash chip found";
  char text[64];
  std::snprintf(text, sizeof text, "Flash chip found (JEDEC id 0x%06X)", static_cast<unsigned>(jedec_id));
  return text;
}

// Names the first hold in the order a user can clear them: with neither programmer nor chip it
// names PROG, since the chip is reached through it. `otherwise` becomes a std::string, so it must
// not be null.
std::string control_tip(bool enabled, const Holds& holds, const char* otherwise) {
  if (enabled) return {};
  if (holds.pending) return "Waits for the running job to end";
  if (!holds.adapter) return "Waits for the programmer (PROG)";
  if (!holds.chip) return "Waits for the flash chip (VTX)";
  return otherwise;
}

}  // namespace ui
