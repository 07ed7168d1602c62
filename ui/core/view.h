#pragma once
// What the window's logic asks of a face: a toolkit draws it, the logic never sees
// the toolkit. Every call comes from the UI thread.
#include <optional>
#include <string>
#include <vector>

namespace ui {

enum class Control { version_list, target_list, refresh, auto_detect, load_online, load_local, update };
enum class Indicator { fw, vtx, prog };
enum class Colour { grey, green };

class View {
 public:
  virtual ~View() = default;
  // Replaces a drop-down's items and shows entry 0, without running a choice handler.
  virtual void fill_list(Control list, const std::vector<std::string>& items) = 0;
  // Shows entry `position` of a drop-down, without running a choice handler.
  virtual void select(Control list, int position) = 0;
  virtual void enable(Control control, bool enabled) = 0;
  virtual void set_indicator(Indicator indicator, const std::string& text, Colour colour) = 0;
  virtual void set_bar(double percent) = 0;  // 0 to 100; more shows full
  // The words on or beside the bar; empty shows none. A face that cannot show them
  // loses nothing the user needs: the boxes still say how each job ended.
  virtual void set_bar_text(const std::string& /*text*/) {}
  // A message box of the main window with an ok button: one line, or two when
  // `second_line` is not empty.
  virtual void show_box(const std::string& first_line, const std::string& second_line) = 0;
  // The same box with a second button, "Write anyway", beside ok; pressing it calls
  // the logic's on_write_anyway. A face without that button shows the plain box.
  virtual void offer_write_anyway(const std::string& first_line, const std::string& second_line) {
    show_box(first_line, second_line);
  }
  // The file dialog of the local load: the chosen path, or nothing when cancelled.
  virtual std::optional<std::string> ask_for_file() = 0;
  virtual void set_tooltip(Control control, const std::string& text) = 0;
  virtual void set_tooltip(Indicator indicator, const std::string& text) = 0;
  // Ends the face's event loop (the close has been handled).
  virtual void quit() = 0;
};

}  // namespace ui
