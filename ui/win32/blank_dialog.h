#pragma once
// The face's dialogs are made without resources: an empty template, and controls
// placed in pixels by the dialog's own procedure, so that they follow the DPI as
// the main window's do.
#include <windows.h>

#include <string>
#include <string_view>

namespace ui {

// A modeless dialog with a caption and a close box, owned by `owner`; `param`
// reaches the procedure's WM_INITDIALOG.
HWND create_blank_dialog(HWND owner, DLGPROC procedure, LPARAM param);

// A static control breaks lines only at "\r\n".
std::wstring with_windows_line_ends(std::wstring_view text);

}  // namespace ui
