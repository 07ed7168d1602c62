/*
 * Creates the main window's child controls, lays them out for a DPI, serves their tooltips and
 * decides which combo box notifications count as a choice. create_controls makes the windows with
 * no size, so lay_out must follow, and again whenever the DPI or font changes. Tooltips::create
 * needs the finished controls, and follow_layout has to run after each later lay_out because half
 * of the tools are fixed rectangles. Tooltip texts stay in a map and are handed out when the
 * parent passes a notification to answer.
 */
#include "controls.h"

#include <commctrl.h>

#include "bar_words.h"
#include "layout.h"
#include "wide.h"
#include "window_texts.h"

namespace ui {
namespace {

constexpr COLORREF kGrey = RGB(0xa0, 0xa0, 0xa0);
constexpr COLORREF kGreen = RGB(0x42, 0xa4, 0x59);
// How far an open drop-down reaches below its field, at 96 DPI.
constexpr int kDroppedListHeight = 200;
// A combo box's field is its item height and the edges around it.
constexpr int kListFieldEdges = 6;
// Long tips wrap at this width, at 96 DPI.
constexpr int kTipWidth = 400;
// The windows are created in this order, which also sets the order in which Tab visits them.
constexpr Control kControls[] = {Control::version_list, Control::target_list, Control::refresh, Control::auto_detect,
                                 Control::load_online,  Control::load_local,  Control::update};
constexpr Indicator kIndicators[] = {Indicator::fw, Indicator::vtx, Indicator::prog};

// For a child window the menu argument carries the control's id, by which GetDlgItem finds it
// later.
HWND create_child(HWND parent, const wchar_t* window_class, const wchar_t* text, DWORD style, int id) {
  return CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

void move_to(HWND window, const Place& place) {
  SetWindowPos(window, nullptr, place.x, place.y, place.width, place.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

const char* indicator_text(Indicator indicator) {
  switch (indicator) {
    case Indicator::fw: return kNoFirmwareText;
    case Indicator::vtx: return kVtxText;
    case Indicator::prog: return kProgText;
  }
  return "";
}

// Describes one of two tools for the same control. A disabled window gets no mouse messages, they
// go to its parent, so a tool bound to the window stays silent then; the one given as a rectangle
// in the parent still answers.
TOOLINFOW tool_for(HWND parent, HWND control, bool by_place) {
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = parent;
  // The text is not stored in the tooltip, which asks for it through TTN_GETDISPINFOW, so a
  // changed text needs no update message.
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  if (by_place) {
    tool.uFlags = TTF_SUBCLASS;
    tool.uId = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    GetWindowRect(control, &tool.rect);
    // Treats the rectangle as two corner points and converts them from screen to parent
    // coordinates.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&tool.rect), 2);
  } else {
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
  }
  return tool;
}

template <typename Each>
void each_tool_window(const Win32Controls& controls, Each each) {
  // The progress bar is left out, so it has no tooltip.
  for (HWND control : controls.controls) each(control);
  for (HWND label : controls.indicators) each(label);
  each(controls.menu_button);
}

}  // namespace

// The bases keep the id ranges apart as long as controls and indicators number under 100 each; an
// overlap would make GetDlgItem return the wrong window. A Control of value 3 gets 103, an
// Indicator of value 1 gets 201.
int id_of(Control control) { return 100 + static_cast<int>(control); }
int id_of(Indicator indicator) { return 200 + static_cast<int>(indicator); }
int id_of(MenuCommand command) { return 500 + static_cast<int>(command); }

Win32Controls create_controls(HWND parent) {
  Win32Controls made;
  for (Control control : kControls) {
    // A control without a caption is a drop-down; lay_out uses the same test.
    const char* caption = button_text(control);
    HWND window = caption != nullptr
                      ? create_child(parent, WC_BUTTONW, to_wide(caption).c_str(), WS_TABSTOP | BS_PUSHBUTTON,
                                     id_of(control))
                      : create_child(parent, WC_COMBOBOXW, nullptr, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                                     id_of(control));
    made.controls[static_cast<std::size_t>(control)] = window;
  }
  EnableWindow(made.of(Control::update), FALSE);
  for (Indicator indicator : kIndicators) {
    made.indicators[static_cast<std::size_t>(indicator)] =
        create_child(parent, WC_STATICW, to_wide(indicator_text(indicator)).c_str(),
                     SS_CENTER | SS_CENTERIMAGE | WS_BORDER, id_of(indicator));
  }
  made.bar = create_child(parent, PROGRESS_CLASSW, nullptr, 0, kBarId);
  // With 10000 steps, 42 percent is position 4200.
  SendMessageW(made.bar, PBM_SETRANGE32, 0, 10000);
  draw_words_on_bar(made.bar);
  made.menu_button = create_child(parent, WC_BUTTONW, to_wide(kMenuButtonText).c_str(), WS_TABSTOP | BS_PUSHBUTTON,
                                  kMenuButtonId);
  return made;
}

void lay_out(const Win32Controls& controls, unsigned dpi, HFONT font) {
  for (Control control : kControls) {
    HWND window = controls.of(control);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    Place place = scaled(place_of(control), dpi);
    if (button_text(control) == nullptr) {
      // A drop-down's window reaches over its open list; its field's height is set
      // through the height of the shown item.
      SendMessageW(window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), place.height - kListFieldEdges);
      place.height += scaled(kDroppedListHeight, dpi);
    }
    move_to(window, place);
  }
  for (Indicator indicator : kIndicators) {
    SendMessageW(controls.of(indicator), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    move_to(controls.of(indicator), scaled(place_of(indicator), dpi));
  }
  // The bar's words are in the font of the rest.
  SendMessageW(controls.bar, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  move_to(controls.bar, scaled(bar_place(), dpi));
  SendMessageW(controls.menu_button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  move_to(controls.menu_button, scaled(menu_button_place(), dpi));
}

COLORREF colour_ref(Colour colour) { return colour == Colour::green ? kGreen : kGrey; }

void Tooltips::create(HWND parent, const Win32Controls& controls, unsigned dpi) {
  parent_ = parent;
  tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  // Without a tooltip window the program goes on without tips; follow_layout and answer test for
  // this too.
  if (tip_ == nullptr) return;
  // Setting a maximum width is also what lets a tip span several lines.
  SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, scaled(kTipWidth, dpi));
  each_tool_window(controls, [&](HWND control) {
    for (bool by_place : {false, true}) {
      TOOLINFOW tool = tool_for(parent, control, by_place);
      SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
  });
}

void Tooltips::follow_layout(const Win32Controls& controls, unsigned dpi) {
  if (tip_ == nullptr) return;
  SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, scaled(kTipWidth, dpi));
  each_tool_window(controls, [&](HWND control) {
    // Only the rectangle tools need this, since the others follow their window. The rectangle is
    // read from the control's present position, so the controls must have been moved already.
    TOOLINFOW tool = tool_for(parent_, control, true);
    SendMessageW(tip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
  });
}

// Replaces any earlier text for the control and takes effect the next time the tooltip asks.
void Tooltips::set(HWND control, const std::string& utf8_text) { texts_[control] = to_wide(utf8_text); }

bool Tooltips::answer(NMHDR* header) {
  if (tip_ == nullptr || header->hwndFrom != tip_ || header->code != TTN_GETDISPINFOW) return false;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
  // The two kinds of tool identify themselves differently, by window handle or by control id; both
  // lead to the same key in the map.
  HWND control = (info->uFlags & TTF_IDISHWND) != 0 ? reinterpret_cast<HWND>(header->idFrom)
                                                     : GetDlgItem(parent_, static_cast<int>(header->idFrom));
  const auto found = texts_.find(control);
  // The tooltip keeps the pointer only until it asks again; the text lives here.
  info->lpszText = const_cast<wchar_t*>(found != texts_.end() ? found->second.c_str() : L"");
  // Null marks the text as a string pointer rather than a resource of some module.
  info->hinst = nullptr;
  return true;
}

// Returns true once for each choice the user completes. Moving through an open list changes the
// selection without deciding anything, so such changes are only remembered, and closing the list
// counts them if the selection was accepted. With the list closed, a change counts at once.
bool ListChoice::notified(WORD code, int position) {
  switch (code) {
    case CBN_DROPDOWN:
      open_ = true;
      changed_while_open_ = accepted_ = false;
      counted_at_close_ = -1;
      return false;
    case CBN_SELENDOK:
      accepted_ = true;
      return false;
    case CBN_SELENDCANCEL:
      accepted_ = false;
      return false;
    case CBN_CLOSEUP:
      open_ = false;
      // A list closed by cancelling, or without any change so far, counts nothing. If the change
      // is notified only after the closing, the CBN_SELCHANGE case counts it instead.
      if (!changed_while_open_ || !accepted_) return false;
      // Remembers the position in case the same change is notified again after the closing: open,
      // change, accept and close at 3 returns true here, and a following CBN_SELCHANGE at 3
      // returns false.
      counted_at_close_ = position;
      return true;
    case CBN_SELCHANGE:
      if (open_) {
        changed_while_open_ = true;
        return false;
      }
      if (counted_at_close_ >= 0) {
        const bool repeated = counted_at_close_ == position;
        // The memory serves for one notification only, so a later return to the same entry counts
        // as a new choice.
        counted_at_close_ = -1;
        if (repeated) return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace ui
