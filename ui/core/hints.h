#pragma once
// Tooltips: the indicators say what they mean and what to do; a disabled control
// says what it waits for; an enabled one says nothing.
#include <cstdint>
#include <string>

namespace ui {

// What can hold a control: a job not yet seen to end, the programmer, the chip.
struct Holds {
  bool pending = false;
  bool adapter = false;
  bool chip = false;
};

std::string prog_tip(bool adapter);
// `jedec_id` 0: no id read yet.
std::string vtx_tip(bool adapter, bool chip, std::uint32_t jedec_id);

// A control's tip: empty while enabled; else what holds it, or `otherwise` when
// neither the job nor the hardware does.
std::string control_tip(bool enabled, const Holds& holds, const char* otherwise);

}  // namespace ui
