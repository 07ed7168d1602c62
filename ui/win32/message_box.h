#pragma once
// The message box: a fixed 300 x 100 dialog (at 96 DPI) of the main window with an
// ok button, centred on the screen. It returns at once, so the status tick goes on
// while it is open; the newest box holds the input: the main window and older
// boxes take none until it closes. Return and Escape close it as its ok does.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace ui {

class MessageBoxes {
 public:
  MessageBoxes() = default;
  MessageBoxes(const MessageBoxes&) = delete;
  MessageBoxes& operator=(const MessageBoxes&) = delete;

  // Shows a box of `owner` with `text` (lines split at '\n'); null when Windows
  // could not make one. With `write_anyway`, the box has a second button, "Write
  // anyway", left of ok: it closes the box, then calls `write_anyway`. Return stays
  // ok's, so that no key alone writes.
  HWND show(HWND owner, const std::string& text, unsigned dpi, std::function<void()> write_anyway = {});

  // Lets the open boxes see a message first, for their keys (Return, Escape,
  // Tab); true when one took it.
  bool take_dialog_message(MSG& message);

  const std::vector<HWND>& open() const { return open_; }
  HWND holder() const { return holder_; }

 private:
  static INT_PTR CALLBACK procedure(HWND box, UINT message, WPARAM wparam, LPARAM lparam);
  void closed(HWND box);

  HWND owner_ = nullptr;
  std::vector<HWND> open_;
  HWND holder_ = nullptr;
};

// The ids of a box's text, its "Write anyway" button and its ok button (IDOK).
inline constexpr int kBoxTextId = 1001;
inline constexpr int kWriteAnywayId = 1002;

}  // namespace ui
