#include "message_box.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>

#include "blank_dialog.h"
#include "layout.h"
#include "wide.h"

namespace ui {
namespace {

constexpr int kBoxWidth = 300;
constexpr int kBoxHeight = 100;
constexpr int kMargin = 10;
constexpr int kGap = 2 * kMargin;  // 10 below the text and 10 above the button
constexpr int kLeastGap = 4;
constexpr int kOkWidth = 80;
constexpr int kOkHeight = 24;
constexpr int kAnywayWidth = 100;
constexpr int kButtonSpacing = 6;

// What a box needs while Windows creates it.
struct BoxStart {
  MessageBoxes* boxes;
  std::wstring text;
  unsigned dpi;
  std::function<void()> write_anyway;
};

// A box's own state, kept in its window for its life.
struct BoxState {
  MessageBoxes* boxes;
  HFONT font;
  std::function<void()> write_anyway;
};

int text_height(HWND box, HFONT font, const std::wstring& text, int width) {
  HDC dc = GetDC(box);
  HGDIOBJ previous = SelectObject(dc, font);
  RECT rect{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
  SelectObject(dc, previous);
  ReleaseDC(box, dc);
  return rect.bottom - rect.top;
}

HWND create_child(HWND box, const wchar_t* window_class, const wchar_t* text, DWORD style, int id, HFONT font) {
  HWND child = CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, box,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

// The text at the top, the ok button below it; the gap shrinks for a text that
// wraps, so that the fixed box never clips it.
void build_box(HWND box, const BoxStart& start, HFONT font) {
  const unsigned dpi = start.dpi;
  const std::wstring text = with_windows_line_ends(start.text);
  const int margin = scaled(kMargin, dpi);
  const int width = scaled(kBoxWidth, dpi);
  const int height = scaled(kBoxHeight, dpi);
  const int inner = width - 2 * margin;
  const int ok_width = scaled(kOkWidth, dpi);
  const int ok_height = scaled(kOkHeight, dpi);
  const int text_high = text_height(box, font, text, inner);
  const int room = height - 2 * margin - ok_height;
  const int gap = std::clamp(room - text_high, scaled(kLeastGap, dpi), scaled(kGap, dpi));

  HWND label = create_child(box, WC_STATICW, text.c_str(), SS_CENTER | SS_NOPREFIX, kBoxTextId, font);
  SetWindowPos(label, nullptr, margin, margin, inner, text_high, SWP_NOZORDER);
  const int buttons_top = margin + text_high + gap;
  int ok_left = (width - ok_width) / 2;
  if (start.write_anyway) {
    // The pair sits centred, "Write anyway" first as in the Tab order.
    const int anyway_width = scaled(kAnywayWidth, dpi);
    const int spacing = scaled(kButtonSpacing, dpi);
    const int anyway_left = (width - anyway_width - spacing - ok_width) / 2;
    HWND anyway = create_child(box, WC_BUTTONW, L"Write anyway", WS_TABSTOP | BS_PUSHBUTTON, kWriteAnywayId, font);
    SetWindowPos(anyway, nullptr, anyway_left, buttons_top, anyway_width, ok_height, SWP_NOZORDER);
    ok_left = anyway_left + anyway_width + spacing;
  }
  HWND ok = create_child(box, WC_BUTTONW, L"ok", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, font);
  SetWindowPos(ok, nullptr, ok_left, buttons_top, ok_width, ok_height, SWP_NOZORDER);

  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(box, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(box, GWL_EXSTYLE));
  const SIZE outer = outer_size(width, height, style, ex_style, dpi);
  const POINT corner = centred_on_primary_screen(outer);
  SetWindowPos(box, nullptr, corner.x, corner.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

INT_PTR CALLBACK MessageBoxes::procedure(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* start = reinterpret_cast<const BoxStart*>(lparam);
      auto* state = new BoxState{start->boxes, create_message_font(start->dpi), start->write_anyway};
      SetWindowLongPtrW(box, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
      build_box(box, *start, state->font);
      SetFocus(GetDlgItem(box, IDOK));
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == kWriteAnywayId) {
        // The box goes first: the update it starts reports in a box of its own.
        auto* state = reinterpret_cast<BoxState*>(GetWindowLongPtrW(box, DWLP_USER));
        if (state == nullptr) return TRUE;
        const std::function<void()> write_anyway = std::move(state->write_anyway);
        state->boxes->closed(box);
        DestroyWindow(box);
        if (write_anyway) write_anyway();
        return TRUE;
      }
      // The ok button and Return send IDOK, Escape and the window's close IDCANCEL.
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        // The main window takes the input back before the box goes, so that
        // Windows activates it and not another program's window.
        if (auto* state = reinterpret_cast<BoxState*>(GetWindowLongPtrW(box, DWLP_USER))) state->boxes->closed(box);
        DestroyWindow(box);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY: {
      auto* state = reinterpret_cast<BoxState*>(GetWindowLongPtrW(box, DWLP_USER));
      SetWindowLongPtrW(box, DWLP_USER, 0);
      if (state != nullptr) {
        state->boxes->closed(box);
        // The controls are gone by now; only then may their font go.
        const std::unique_ptr<BoxState> owned(state);
        DeleteObject(owned->font);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

HWND MessageBoxes::show(HWND owner, const std::string& text, unsigned dpi, std::function<void()> write_anyway) {
  owner_ = owner;
  BoxStart start{this, to_wide(text), dpi, std::move(write_anyway)};
  HWND box = create_blank_dialog(owner, &MessageBoxes::procedure, reinterpret_cast<LPARAM>(&start));
  if (box == nullptr) return nullptr;
  // The newest box holds the input.
  EnableWindow(owner, FALSE);
  for (HWND older : open_) EnableWindow(older, FALSE);
  open_.push_back(box);
  holder_ = box;
  ShowWindow(box, SW_SHOW);
  SetForegroundWindow(box);
  return box;
}

void MessageBoxes::closed(HWND box) {
  open_.erase(std::remove(open_.begin(), open_.end(), box), open_.end());
  if (box != holder_) return;
  // With the holder gone no box holds the input: older boxes still open do not.
  holder_ = nullptr;
  for (HWND older : open_) EnableWindow(older, TRUE);
  if (owner_ != nullptr) EnableWindow(owner_, TRUE);
}

bool MessageBoxes::take_dialog_message(MSG& message) {
  // A key may close a box, which leaves the list; go through a copy.
  const std::vector<HWND> boxes = open_;
  for (HWND box : boxes) {
    if (IsDialogMessageW(box, &message)) return true;
  }
  return false;
}

}  // namespace ui
