// Tooltips that say what the indicators mean and what a disabled control waits for,
// so that a grey window tells the user what to do.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

#include "ui.h"
#include "ui_internal.h"

namespace ui {
namespace {

// Setting an equal tooltip again would still send a change event every tick.
void set_tip(QWidget* widget, const char* text) {
  const QString tip = QString::fromUtf8(text);
  if (widget->toolTip() != tip) widget->setToolTip(tip);
}

// What a control waits for when the job or the hardware holds it; null when they
// do not.
const char* waiting_for(const tick_view& view) {
  if (view.pending) return "Waits for the running job to end";
  if (view.dev != 1) return "Waits for the programmer (PROG)";
  if (view.flash != 1) return "Waits for the flash chip (VTX)";
  return nullptr;
}

void hint_control(QWidget* control, const tick_view& view, const char* otherwise) {
  if (control->isEnabled()) {
    set_tip(control, "");
  } else {
    const char* held = waiting_for(view);
    set_tip(control, held != nullptr ? held : otherwise);
  }
}

}  // namespace

void hint_indicators(MyGUI& gui, const tick_view& view, uint32_t jedec_id) {
  set_tip(gui.prog_state, view.dev == 1 ? "CH341A programmer connected"
                                        : "No CH341A programmer found: plug it in (Linux: run make udev-rule once)");
  if (view.flash == 1 && view.dev == 1) {
    char text[64] = "Flash chip found";
    if (jedec_id != 0) {
      std::snprintf(text, sizeof text, "Flash chip found (JEDEC id 0x%06X)", static_cast<unsigned>(jedec_id));
    }
    set_tip(gui.vtx_state, text);
  } else {
    set_tip(gui.vtx_state, "No supported flash chip answers: check the clip and its orientation");
  }
}

void hint_controls(MyGUI& gui, const tick_view& view) {
  hint_control(gui.ver_combobox, view, "");
  hint_control(gui.target_combobox, view, "");
  hint_control(gui.refresh_btn, view, "");
  hint_control(gui.auto_btn, view, "");
  hint_control(gui.load_fw_online_btn, view, "Waits for a version and a target to be chosen");
  hint_control(gui.load_fw_local_btn, view, "Waits for a target to be chosen");
}

void hint_update(MyGUI& gui, const tick_view& view) {
  hint_control(gui.update_btn, view, "Waits for a firmware to be loaded (FW)");
}

}  // namespace ui
