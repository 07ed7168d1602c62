/*
 * Shows the system's open dialog and turns the picked path into UTF-8; a cancel and a failed call
 * both come back as no value.
 */
#include "file_dialog.h"

#include <commdlg.h>

#include <vector>

#include "wide.h"

namespace ui {

std::optional<std::string> open_file_dialog(HWND owner) {
  // Room for the longest path Windows takes with the \\?\ prefix.
  std::vector<wchar_t> chosen(32768, L'\0');
  // Zero-filled, so each field not set below keeps its default.
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = chosen.data();
  dialog.nMaxFile = static_cast<DWORD>(chosen.size());
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  const std::string path = to_utf8(chosen.data());
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace ui
