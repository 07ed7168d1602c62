#pragma once
// The menu's "Firmware repository...": a small dialog of the main window editing
// the release index's and the target-ID header's URLs. Like the message box it
// returns at once and holds the input while open: the main window takes none
// until it closes, and the status tick goes on.
#include <windows.h>

#include "menu_actions.h"

namespace ui {

class RepositoryDialog {
 public:
  RepositoryDialog() = default;
  RepositoryDialog(const RepositoryDialog&) = delete;
  RepositoryDialog& operator=(const RepositoryDialog&) = delete;
  ~RepositoryDialog();

  // Opens the dialog over `owner` with the URLs `hooks.current` gives; OK keeps
  // them through `hooks.save`, or shows its reason and stays open. One at a time:
  // a second call brings the open one forward. Null when Windows made none.
  HWND open(HWND owner, const RepositoryHooks& hooks, unsigned dpi);

  // Lets the open dialog see a message first, for its keys; true when it took it.
  bool take_dialog_message(MSG& message);

  HWND handle() const { return dialog_; }

 private:
  static INT_PTR CALLBACK procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  void ok();
  void close();

  HWND dialog_ = nullptr;
  HWND owner_ = nullptr;
  HFONT font_ = nullptr;
  RepositoryHooks hooks_;
  unsigned dpi_ = 96;
};

// The ids of the dialog's fields and texts; OK and Cancel are IDOK and IDCANCEL.
inline constexpr int kReleasesFieldId = 2001;
inline constexpr int kCommonFieldId = 2002;
inline constexpr int kRepositoryNoteId = 2003;
inline constexpr int kRepositoryRefusalId = 2004;

}  // namespace ui
