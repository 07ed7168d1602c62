#pragma once
// Helpers shared by the window, the handlers and the status tick.
#include <QComboBox>
#include <QLabel>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download.h"

class MyGUI;

namespace ui {

// Replaces a drop-down's items and shows entry 0. Runs no selection handler: those
// follow the user's own choices only.
void set_items(QComboBox* combobox, const std::vector<std::string>& items);

// The target names of version position `position`; a position without a target list
// gets the placeholder alone, so the drop-down never holds stale names.
const std::vector<std::string>& target_names(const Download::Catalogue& catalogue, int position);

void set_background(QLabel* label, const char* colour);

// Moves a window of the given size to the centre of the primary screen.
void place_centred(QWidget* window, int width, int height);

std::string text_of(const QComboBox* combobox, int position);

// What the status tick saw when it set the controls: whether a job was pending, and
// the presence flags.
struct tick_view {
  bool pending = false;
  int dev = 0;
  int flash = 0;
};

// Tooltips: the indicators say what they mean and what to do; a disabled control
// says what it waits for; an enabled one says nothing.
void hint_indicators(MyGUI& gui, const tick_view& view, uint32_t jedec_id);
void hint_controls(MyGUI& gui, const tick_view& view);  // all but Update
void hint_update(MyGUI& gui, const tick_view& view);

struct unpack_result;

// A job's end seen by the status tick: logged, and reported in a message box whose
// failure text carries the reason on a second line.
void report_refresh_end();
void report_update_end();
void report_online_load_end(const unpack_result* unpacked);  // null: the download failed
void log_auto_detect_end(bool matched);                       // no box for this job

}  // namespace ui
