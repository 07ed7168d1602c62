#pragma once
// Tooltips: the indicators say what they mean and what to do; a disabled control
// says what it waits for; an enabled one says nothing.
#include <cstdint>
#include <string>

#include "device_jobs.h"

namespace ui {

// What can hold a control: a job not yet seen to end, the programmer, the chip.
struct Holds {
  bool pending = false;
  bool adapter = false;
  bool chip = false;
};

// How the program came to the user: what a tip may tell them to do depends on it.
// The source tree has `make udev-rule`, the package installs the rule itself, and
// Windows has no udev at all.
enum class Installation { source_tree, package, windows };
// This build's, fixed when it was built.
Installation this_installation();

// What the adapter's tips tell a user to do where no adapter answers, and where one
// may not be opened. Chosen at compile time, so that the program holds only its
// own installation's texts.
struct AdapterAdvice {
  const char* no_adapter;
  const char* no_permission;
};
template <Installation installation>
constexpr AdapterAdvice adapter_advice() {
  if constexpr (installation == Installation::source_tree) {
    return {"No CH341A programmer found: plug it in (Linux: run make udev-rule once)",
            "No permission to open the CH341A: run make udev-rule (or install the package's udev rule), "
            "then replug it"};
  } else if constexpr (installation == Installation::package) {
    return {"No CH341A programmer found: plug it in",
            "No permission to open the CH341A: replug it; if it persists, check that the package's udev rule "
            "(70-tavrin-ch341.rules) is installed"};
  } else {
    return {"No CH341A programmer found: plug it in", "No permission to open the CH341A: replug it"};
  }
}

// `problem`: why an attached adapter could not be used, while it is absent.
std::string prog_tip(bool adapter, device::AdapterProblem problem = device::AdapterProblem::none);
// `jedec_id` 0: no id read yet. `clip_unstable`: the id kept coming and going.
std::string vtx_tip(bool adapter, bool chip, std::uint32_t jedec_id, bool clip_unstable = false);
// What the tips above say of a problem, for the log; empty for none.
std::string adapter_problem_text(device::AdapterProblem problem);
inline constexpr char kLooseClipText[] =
    "The clip's contact is unstable: check its seating on the chip and pin 1";

// A control's tip: empty while enabled; else what holds it, or `otherwise` when
// neither the job nor the hardware does.
std::string control_tip(bool enabled, const Holds& holds, const char* otherwise);

}  // namespace ui
