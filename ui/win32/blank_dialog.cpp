/*
 * Creates an empty modeless dialog from a template built in memory, and prepares text for static
 * controls.
 */
#include "blank_dialog.h"

namespace ui {
namespace {

struct alignas(DWORD) EmptyTemplate {
  DLGTEMPLATE header;
  // Zero means no menu, and below it the standard dialog class; the template format requires this
  // order straight after the header.
  WORD menu = 0;
  WORD window_class = 0;
  WCHAR title[2] = {L' ', L'\0'};
};

}  // namespace

HWND create_blank_dialog(HWND owner, DLGPROC procedure, LPARAM param) {
  EmptyTemplate empty{};
  empty.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &empty.header, owner, procedure, param);
}

std::wstring with_windows_line_ends(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    // Expects bare "\n": an existing "\r\n" would become "\r\r\n".
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

}  // namespace ui
