/*
 * Builds both the popup and the accelerator table from kMenuItems, so the key shown beside an item
 * and the key that fires it come from the same fields. Both carry the id that id_of gives the
 * command, so a click and a shortcut reach the owner as the same WM_COMMAND id. The popup's check
 * mark is set apart from its building, and opening a path in the shell shares no state with the
 * menu.
 */
#include "popup_menu.h"

#include <shellapi.h>

#include <vector>

#include "controls.h"
#include "wide.h"

namespace ui {

std::string key_name(const MenuItem& item) {
  // Appended, not `"F" + std::to_string(...)`: GCC 12 takes that for an overlapping
  // copy in the optimised i686 build.
  if (item.function_key > 0) return std::string("F").append(std::to_string(item.function_key));
  return std::string("Ctrl+") + item.letter;
}

HMENU create_popup_menu() {
  HMENU popup = CreatePopupMenu();
  if (popup == nullptr) return nullptr;
  for (const MenuItem& item : kMenuItems) {
    if (item.separator_before) AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    const std::wstring text = to_wide(std::string(item.text) + "\t" + key_name(item));
    // A checkable item starts checked; set_pre_release_check then finds its item by command id,
    // not by position, so separators do not matter.
    AppendMenuW(popup, MF_STRING | (item.checkable ? MF_CHECKED : 0), static_cast<UINT_PTR>(id_of(item.command)),
                text.c_str());
  }
  return popup;
}

HACCEL create_menu_accelerators() {
  std::vector<ACCEL> keys;
  for (const MenuItem& item : kMenuItems) {
    ACCEL key{};
    key.cmd = static_cast<WORD>(id_of(item.command));
    if (item.function_key > 0) {
      key.fVirt = FVIRTKEY;
      // The function keys' codes are consecutive: function_key 5 gives VK_F1 + 4, which is VK_F5.
      key.key = static_cast<WORD>(VK_F1 + item.function_key - 1);
    } else {
      key.fVirt = FVIRTKEY | FCONTROL;
      key.key = static_cast<WORD>(item.letter);  // a letter's virtual key is its capital
    }
    keys.push_back(key);
  }
  return CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));
}

void show_popup_menu(HMENU popup, HWND owner, HWND button) {
  RECT place;
  GetWindowRect(button, &place);
  // Below the button, or above it where the screen ends; never over it.
  TPMPARAMS keep_clear{};
  keep_clear.cbSize = sizeof keep_clear;
  keep_clear.rcExclude = place;
  TrackPopupMenuEx(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_VERTICAL | TPM_LEFTBUTTON, place.left, place.bottom,
                   owner, &keep_clear);
}

void set_pre_release_check(HMENU popup, bool shown) {
  CheckMenuItem(popup, static_cast<UINT>(id_of(MenuCommand::pre_releases)),
                MF_BYCOMMAND | (shown ? MF_CHECKED : MF_UNCHECKED));
}

bool open_in_shell(const std::string& path) {
  const std::wstring wide = to_wide(path);
  // Also ends here when to_wide could not convert the path.
  if (wide.empty()) return false;
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW's result is no real handle: values up to 32 are error codes.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace ui
