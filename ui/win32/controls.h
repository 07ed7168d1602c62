#pragma once
// The main window's child controls: made at their places, laid out for a DPI,
// their tooltips, the labels' colours, and when a drop-down's notifications add up
// to a user's choice.
#include <windows.h>

#include <array>
#include <string>
#include <unordered_map>

#include "menu_actions.h"
#include "view.h"

namespace ui {

inline constexpr int kControlCount = 7;
inline constexpr int kIndicatorCount = 3;

// The child windows' ids: a control's, a label's, the bar's.
int id_of(Control control);
int id_of(Indicator indicator);
inline constexpr int kBarId = 300;
inline constexpr int kMenuButtonId = 301;
// The menu's items, as their popup and their shortcuts send them.
int id_of(MenuCommand command);

struct Win32Controls {
  std::array<HWND, kControlCount> controls{};
  std::array<HWND, kIndicatorCount> indicators{};
  HWND bar = nullptr;
  HWND menu_button = nullptr;

  HWND of(Control control) const { return controls[static_cast<std::size_t>(control)]; }
  HWND of(Indicator indicator) const { return indicators[static_cast<std::size_t>(indicator)]; }
};

// Creates the controls, in the Qt face's order (which is the Tab order, the menu
// button last), with the fixed texts and grey labels.
Win32Controls create_controls(HWND parent);
// Moves every control to its place at `dpi` and gives it `font`.
void lay_out(const Win32Controls& controls, unsigned dpi, HFONT font);

COLORREF colour_ref(Colour colour);

// The tooltips of the controls and labels. An enabled control shows its tip
// itself; a disabled one gets no mouse input, and neither does a label, so the
// main window shows theirs for the same place.
class Tooltips {
 public:
  void create(HWND parent, const Win32Controls& controls, unsigned dpi);
  // After the layout moved the controls.
  void follow_layout(const Win32Controls& controls, unsigned dpi);
  void set(HWND control, const std::string& utf8_text);
  // Answers the tooltip's request for a tool's text (TTN_GETDISPINFOW); false for
  // notifications from elsewhere.
  bool answer(NMHDR* header);
  HWND window() const { return tip_; }

 private:
  HWND tip_ = nullptr;
  HWND parent_ = nullptr;
  std::unordered_map<HWND, std::wstring> texts_;
};

// When a drop-down's notifications make a user's choice. A choice in the closed
// list (arrow keys, the wheel) sends a selection change and is one. In an open
// list the selection follows the keys as the user browses, so a change counts
// only once the list closes on an accepted selection; and a change that Windows
// sends after the close is that same choice, counted once.
class ListChoice {
 public:
  // True when the notification `code` (CBN_*), with `position` shown, completes a
  // choice: run the handler with that position.
  bool notified(WORD code, int position);

 private:
  bool open_ = false;
  bool changed_while_open_ = false;
  bool accepted_ = false;
  // The position a close counted, until a change after the close shows whether
  // Windows repeats it; -1: none.
  int counted_at_close_ = -1;
};

}  // namespace ui
