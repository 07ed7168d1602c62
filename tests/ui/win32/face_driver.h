#pragma once
// Drives the Windows face in-process, as a user does: the test runs on the UI
// thread inside the face's own loop (its loop_starting hook), sends the messages
// that a click or a choice sends, and pumps the loop until a condition holds.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "layout.h"
#include "wide.h"
#include "win32_face.h"

namespace win32_test {

// A bound that only a hung face reaches; tests wait for conditions, not for time.
inline constexpr std::chrono::seconds kHungFace{60};

// Pumps the face's messages through its own dispatch until `done` holds; false
// when the bound ran out first.
inline bool pump_until(ui::Win32Face& face, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kHungFace;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Left for the face's loop, which ends on it.
        PostQuitMessage(static_cast<int>(message.wParam));
        return done();
      }
      face.dispatch(message);
    }
  }
  return true;
}

inline HWND control(ui::Win32Face& face, ui::Control which) { return face.window().controls().of(which); }
inline HWND label(ui::Win32Face& face, ui::Indicator which) { return face.window().controls().of(which); }

// A press of a button, as a click sends it.
inline void click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

// A user's choice in the closed list: the selection moves, the list tells its
// parent.
inline void choose(ui::Win32Face& face, ui::Control list, int position) {
  HWND combo = control(face, list);
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
  SendMessageW(face.window().handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo));
}

inline std::string text_of(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return ui::to_utf8(text);
}

// The background a label is painted with, as the main window answers its paint.
inline COLORREF background_of(ui::Win32Face& face, ui::Indicator which) {
  HDC dc = CreateCompatibleDC(nullptr);
  SendMessageW(face.window().handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(label(face, which)));
  const COLORREF colour = GetBkColor(dc);
  DeleteDC(dc);
  return colour;
}

inline constexpr COLORREF kGreen = RGB(0x42, 0xa4, 0x59);
inline constexpr COLORREF kGrey = RGB(0xa0, 0xa0, 0xa0);

// The newest open message box, or null.
inline HWND newest_box(ui::Win32Face& face) {
  const auto& open = face.window().boxes().open();
  return open.empty() ? nullptr : open.back();
}

// A box's text with Windows' line ends as '\n'.
inline std::string box_text(HWND box) {
  std::string text = text_of(GetDlgItem(box, ui::kBoxTextId));
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// A key pressed on the box's focused control, through the face's loop.
inline void press_key(ui::Win32Face& face, HWND box, WPARAM key) {
  HWND focus = GetDlgItem(box, IDOK);
  PostMessageW(focus, WM_KEYDOWN, key, 0);
  PostMessageW(focus, WM_KEYUP, key, 0);
  (void)face;
}

}  // namespace win32_test
