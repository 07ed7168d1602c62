#pragma once
// The main window's menu in Win32: the popup the Menu button opens, the
// accelerator table that answers its shortcuts while it is closed, and the
// desktop's opener of files and folders.
#include <windows.h>

#include <string>

#include "menu_actions.h"

namespace ui {

// The popup's items in their order, each with its key after a tab as Windows
// menus show it; the caller destroys it.
HMENU create_popup_menu();
// The shortcuts, sending the items' ids; the caller destroys it.
HACCEL create_menu_accelerators();
// Opens `popup` below `button` for `owner`, whose WM_COMMAND gets the chosen item.
void show_popup_menu(HMENU popup, HWND owner, HWND button);
void set_pre_release_check(HMENU popup, bool shown);

// The item's key as its popup names it: "F1", "Ctrl+L".
std::string key_name(const MenuItem& item);

// Windows' own program for the path (UTF-8); false when none opened it.
bool open_in_shell(const std::string& path);

}  // namespace ui
