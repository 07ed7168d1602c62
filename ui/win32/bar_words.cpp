/*
 * Subclasses a progress bar so that its window text appears on top of its own drawing.
 * draw_words_on_bar installs bar_procedure and keeps the replaced procedure in a window property,
 * which every message then looks up. set_bar_words stores new text in the window and invalidates
 * it; the paint that follows runs the original procedure first and draw_words after it. The hook
 * removes itself when the window is destroyed.
 */
#include "bar_words.h"

#include <commctrl.h>

#include "wide.h"

namespace ui {
namespace {

// The property holds the original procedure, and its presence also marks a bar as already hooked.
constexpr wchar_t kOwnPaint[] = L"TavrinBarPaint";

WNDPROC original_of(HWND bar) { return reinterpret_cast<WNDPROC>(GetPropW(bar, kOwnPaint)); }

void draw_words(HWND bar, HDC dc) {
  wchar_t words[128] = {};
  // At most 127 characters are drawn, as the buffer also holds the terminator.
  const int length = GetWindowTextW(bar, words, 128);
  if (length <= 0) return;
  RECT client;
  GetClientRect(bar, &client);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(bar, WM_GETFONT, 0, 0));
  if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HGDIOBJ previous = SelectObject(dc, font);
  const int mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF colour = SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawTextW(dc, words, length, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // The device context may belong to the caller, so its colour, mode and font are put back.
  SetTextColor(dc, colour);
  SetBkMode(dc, mode);
  SelectObject(dc, previous);
}

LRESULT CALLBACK bar_procedure(HWND bar, UINT message, WPARAM wparam, LPARAM lparam) {
  const WNDPROC original = original_of(bar);
  // Without the property there is no original procedure to pass the message to.
  if (original == nullptr) return DefWindowProcW(bar, message, wparam, lparam);
  switch (message) {
    case WM_PAINT: {
      // The bar paints itself first (it validates the window), the words go on top.
      const LRESULT result = CallWindowProcW(original, bar, message, wparam, lparam);
      // BeginPaint would give an empty clip region here, as the bar has already validated itself,
      // so a plain window DC is used. A DC passed in wparam is the caller's and is not released.
      HDC dc = wparam != 0 ? reinterpret_cast<HDC>(wparam) : GetDC(bar);
      draw_words(bar, dc);
      if (wparam == 0) ReleaseDC(bar, dc);
      return result;
    }
    case WM_PRINTCLIENT: {
      const LRESULT result = CallWindowProcW(original, bar, message, wparam, lparam);
      draw_words(bar, reinterpret_cast<HDC>(wparam));
      return result;
    }
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      // Kept by the window itself, whatever the control does with text.
      return DefWindowProcW(bar, message, wparam, lparam);
    // The last message a window gets: the property must be removed before the window is gone,
    // while the local copy of the procedure still serves the final call.
    case WM_NCDESTROY:
      SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      RemovePropW(bar, kOwnPaint);
      return CallWindowProcW(original, bar, message, wparam, lparam);
    default:
      return CallWindowProcW(original, bar, message, wparam, lparam);
  }
}

}  // namespace

void draw_words_on_bar(HWND bar) {
  // Hooking twice would store bar_procedure as its own original, and each message would then
  // recurse without end.
  if (bar == nullptr || original_of(bar) != nullptr) return;
  const auto original = SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&bar_procedure));
  SetPropW(bar, kOwnPaint, reinterpret_cast<HANDLE>(original));
}

void set_bar_words(HWND bar, const std::string& words) {
  const std::wstring shown = to_wide(words);
  wchar_t current[128] = {};
  GetWindowTextW(bar, current, 128);
  if (shown == current) return;
  SetWindowTextW(bar, shown.c_str());
  InvalidateRect(bar, nullptr, TRUE);
}

}  // namespace ui
