/*
 * Runs a modeless dialog that edits two URLs and keeps its owner disabled while it is open.
 * Opening stores the owner, hooks and DPI, then creates the window, whose WM_INITDIALOG builds the
 * controls from them. OK hands both fields to keep_repository and closes only when that gives no
 * reason; Cancel closes at once. Closing enables the owner, destroys the window and then frees the
 * font, in that order. A non-null dialog_ is what marks the dialog as open.
 */
#include "repository_dialog.h"

#include <commctrl.h>

#include <string>

#include "blank_dialog.h"
#include "layout.h"
#include "wide.h"

namespace ui {
namespace {

// The places at 96 DPI: a label column, the fields as wide as the Qt face's, the
// note and the refusal below them, OK and Cancel at the bottom right.
constexpr int kWidth = 590;
constexpr int kHeight = 186;
constexpr int kMargin = 10;
constexpr int kLabelWidth = 140;
constexpr int kFieldLeft = 160;
constexpr int kFieldWidth = 420;
constexpr int kRowHeight = 24;
constexpr int kRowSpacing = 6;
// Below two rows of 24 + 6 and the margin: 2 * 30 + 10 = 70. The note takes 70 to 104 and the
// refusal 104 to 138, which leaves 14 above the buttons at 152.
constexpr int kTextTop = 2 * (kRowHeight + kRowSpacing) + kMargin;
constexpr int kTextHeight = 34;
constexpr int kButtonWidth = 80;
constexpr int kButtonSpacing = 6;


// Takes places at 96 DPI and scales them itself, so callers must not scale first. For a child
// window the menu argument carries the control's id. The control only borrows the font, which must
// outlive it.
HWND add(HWND dialog, const wchar_t* window_class, const std::wstring& text, DWORD style, int id, DWORD ex_style,
         HFONT font, int x, int y, int width, int height, unsigned dpi) {
  HWND child = CreateWindowExW(ex_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, scaled(x, dpi),
                               scaled(y, dpi), scaled(width, dpi), scaled(height, dpi), dialog,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

std::string field_text(HWND dialog, int id) {
  HWND field = GetDlgItem(dialog, id);
  // One character more than the text, for the null GetWindowTextW writes; its count leaves that
  // out, so the second resize drops it. A text of 5 gets a buffer of 6 and ends at 5; an empty
  // field ends at 0.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
  return to_utf8(text);
}

}  // namespace

RepositoryDialog::~RepositoryDialog() {
  // The window goes before the font its controls draw with. WM_DESTROY arrives during this call
  // and still uses the object's members.
  if (dialog_ != nullptr) DestroyWindow(dialog_);
  if (font_ != nullptr) DeleteObject(font_);
}

HWND RepositoryDialog::open(HWND owner, const RepositoryHooks& hooks, unsigned dpi) {
  if (dialog_ != nullptr) {
    SetForegroundWindow(dialog_);
    return dialog_;
  }
  // Set before the window is made, because WM_INITDIALOG reads hooks_ and dpi_ through the pointer
  // passed here.
  owner_ = owner;
  hooks_ = hooks;
  dpi_ = dpi;
  dialog_ = create_blank_dialog(owner, &RepositoryDialog::procedure, reinterpret_cast<LPARAM>(this));
  if (dialog_ == nullptr) return nullptr;
  // Only after the dialog exists: if creation fails, the owner stays enabled and usable.
  EnableWindow(owner, FALSE);
  ShowWindow(dialog_, SW_SHOW);
  SetForegroundWindow(dialog_);
  return dialog_;
}

bool RepositoryDialog::take_dialog_message(MSG& message) {
  // IsDialogMessageW dispatches a message it takes, so the caller must not dispatch it again.
  return dialog_ != nullptr && IsDialogMessageW(dialog_, &message);
}

INT_PTR CALLBACK RepositoryDialog::procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<RepositoryDialog*>(lparam);
    // Only WM_INITDIALOG carries the object's pointer; later messages fetch it from here. Those
    // that come before it find null and get the default handling.
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->dialog_ = dialog;
    const unsigned dpi = self->dpi_;
    // A font is left over when the window was destroyed without close(), since WM_DESTROY clears
    // dialog_ but not font_.
    if (self->font_ != nullptr) DeleteObject(self->font_);
    self->font_ = create_message_font(dpi);
    HFONT font = self->font_;
    SetWindowTextW(dialog, to_wide(kRepositoryTitle).c_str());
    const RepositoryUrls urls = self->hooks_.current ? self->hooks_.current() : RepositoryUrls{};
    const int second_row = kMargin + kRowHeight + kRowSpacing;
    add(dialog, WC_STATICW, to_wide(kReleasesLabel), SS_LEFT | SS_CENTERIMAGE, -1, 0, font, kMargin, kMargin,
        kLabelWidth, kRowHeight, dpi);
    HWND releases = add(dialog, WC_EDITW, to_wide(urls.releases), WS_TABSTOP | ES_AUTOHSCROLL, kReleasesFieldId,
                        WS_EX_CLIENTEDGE, font, kFieldLeft, kMargin, kFieldWidth, kRowHeight, dpi);
    add(dialog, WC_STATICW, to_wide(kCommonLabel), SS_LEFT | SS_CENTERIMAGE, -1, 0, font, kMargin, second_row,
        kLabelWidth, kRowHeight, dpi);
    add(dialog, WC_EDITW, to_wide(urls.common), WS_TABSTOP | ES_AUTOHSCROLL, kCommonFieldId, WS_EX_CLIENTEDGE, font,
        kFieldLeft, second_row, kFieldWidth, kRowHeight, dpi);
    constexpr int kInner = kWidth - 2 * kMargin;
    add(dialog, WC_STATICW, with_windows_line_ends(to_wide(repository_note(self->hooks_))), SS_LEFT | SS_NOPREFIX, kRepositoryNoteId,
        0, font, kMargin, kTextTop, kInner, kTextHeight, dpi);
    // The refused URL is shown as typed: no '&' may turn into an underline.
    HWND refusal = add(dialog, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kRepositoryRefusalId, 0, font, kMargin,
                       kTextTop + kTextHeight, kInner, kTextHeight, dpi);
    ShowWindow(refusal, SW_HIDE);
    const int buttons_top = kHeight - kMargin - kRowHeight;
    // 590 - 10 - 80 = 500 for Cancel, which puts OK at 500 - 6 - 80 = 414.
    const int cancel_left = kWidth - kMargin - kButtonWidth;
    add(dialog, WC_BUTTONW, L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 0, font,
        cancel_left - kButtonSpacing - kButtonWidth, buttons_top, kButtonWidth, kRowHeight, dpi);
    add(dialog, WC_BUTTONW, L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 0, font, cancel_left, buttons_top,
        kButtonWidth, kRowHeight, dpi);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE));
    // kWidth and kHeight measure the room for the controls, so the window's actual styles go into
    // working out its outer size.
    const SIZE outer = outer_size(scaled(kWidth, dpi), scaled(kHeight, dpi), style, ex_style, dpi);
    const POINT corner = centred_on_primary_screen(outer);
    SetWindowPos(dialog, nullptr, corner.x, corner.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    SetFocus(releases);
    return FALSE;  // the focus is set
  }
  auto* self = reinterpret_cast<RepositoryDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (self == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND:
      // Return presses OK; Escape and the window's close send IDCANCEL.
      if (LOWORD(wparam) == IDOK) {
        self->ok();
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        self->close();
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      // Messages that still follow WM_DESTROY then meet a null pointer and leave the object alone.
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      if (self->dialog_ == dialog) self->dialog_ = nullptr;
      return TRUE;
    default:
      return FALSE;
  }
}

// An empty reason means the URLs were kept. Otherwise the fields stay as typed for another try,
// and a later refusal replaces the text of the earlier one.
void RepositoryDialog::ok() {
  const std::string reason =
      keep_repository(hooks_, field_text(dialog_, kReleasesFieldId), field_text(dialog_, kCommonFieldId));
  if (reason.empty()) {
    close();
    return;
  }
  HWND refusal = GetDlgItem(dialog_, kRepositoryRefusalId);
  SetWindowTextW(refusal, with_windows_line_ends(to_wide(reason)).c_str());
  ShowWindow(refusal, SW_SHOW);
}

void RepositoryDialog::close() {
  // The main window takes the input back before the dialog goes, so that Windows
  // activates it and not another program's window.
  if (owner_ != nullptr) EnableWindow(owner_, TRUE);
  HWND dialog = dialog_;
  // Cleared before the window is destroyed, so anything that runs during DestroyWindow already
  // sees the dialog as closed.
  dialog_ = nullptr;
  if (dialog != nullptr) DestroyWindow(dialog);
  if (font_ != nullptr) {
    DeleteObject(font_);
    font_ = nullptr;
  }
}

}  // namespace ui
