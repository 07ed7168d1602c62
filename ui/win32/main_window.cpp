/*
 * Runs the main window between Windows and the window logic. Messages reach a static procedure,
 * which finds the object through the window's user data and hands them to its handler; from there
 * button presses, list choices, the timer and the close go to the connected logic, and menu items
 * to their actions. The logic answers through the View overrides, which touch a control mostly
 * when its state really changes. The logic pointer is null before connecting and after
 * disconnecting, so the paths that use it test it first.
 */
#include "main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "bar_words.h"
#include "layout.h"
#include "popup_menu.h"
#include "reasons.h"
#include "resource_ids.h"
#include "wide.h"
#include "window_logic.h"
#include "window_texts.h"

namespace ui {
namespace {

constexpr wchar_t kWindowClass[] = L"TavrinVTXProgrammerWindow";
constexpr COLORREF kBackground = RGB(0x30, 0x30, 0x30);
constexpr COLORREF kLabelText = RGB(0, 0, 0);
// No sizing border and no maximize box, because the layout has fixed places. WS_CLIPCHILDREN keeps
// the background fill off the controls, and without WS_VISIBLE the window starts hidden.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// Bar steps per percent, so the bar moves in hundredths: 37.25 percent is position 3725.
constexpr int kBarScale = 100;

void register_window_class(WNDPROC procedure) {
  // The static runs the registration once per process, however many windows are made. A failure
  // shows up later, when creating the window fails.
  static const bool registered = [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

void init_common_controls() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
}

// The icon from the program's resources, at the sizes Windows asks for; a program
// built without them keeps the default icon.
void set_icons(HWND window) {
  HINSTANCE program = GetModuleHandleW(nullptr);
  for (const auto& [kind, metric_x, metric_y] : {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON},
                                                std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
    // LR_SHARED leaves the icon owned by Windows, so it is not destroyed here.
    HANDLE icon = LoadImageW(program, MAKEINTRESOURCEW(TAVRIN_ICON_RESOURCE), IMAGE_ICON,
                             GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), LR_SHARED);
    if (icon != nullptr) SendMessageW(window, WM_SETICON, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(icon));
  }
}

// Where a packaged program keeps the notes that say where its source is: the
// README beside it.
std::string program_notes() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and returns the full buffer size, so only a smaller length
    // proves it whole. Otherwise the buffer doubles, 260 to 520 and on, and the call is repeated.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t folder_end = path.find_last_of(L"\\/");
  if (folder_end == std::wstring::npos) return {};
  // The + 1 keeps the separator: C:\Tools\app.exe gives C:\Tools\README.md.
  return to_utf8(path.substr(0, folder_end + 1) + L"README.md");
}

}  // namespace

Win32Window::Win32Window() {
  init_common_controls();
  register_window_class(&Win32Window::procedure);
  // The brushes come before the window, since its messages can ask for them as soon as it exists.
  background_ = CreateSolidBrush(kBackground);
  label_brushes_ = {CreateSolidBrush(colour_ref(Colour::grey)), CreateSolidBrush(colour_ref(Colour::green))};
  // The last argument carries this object to WM_NCCREATE, where the procedure stores it. The
  // default size is provisional; the real one needs the window's DPI.
  window_ = CreateWindowExW(0, kWindowClass, to_wide(window_title()).c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  // A failed creation leaves the handle, the menu and the accelerators null, which the destructor
  // allows for.
  if (window_ == nullptr) return;
  set_icons(window_);
  controls_ = create_controls(window_);
  const unsigned dpi = dpi_of(window_);
  lay_out_for(dpi);
  const SIZE outer = outer_size(scaled(kWindowWidth, dpi), scaled(kWindowHeight, dpi), kStyle, 0, dpi);
  const POINT corner = centred_on_primary_screen(outer);
  SetWindowPos(window_, nullptr, corner.x, corner.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  tooltips_.create(window_, controls_, dpi);
  tooltips_.set(controls_.menu_button, kMenuButtonTip);
  menu_ = create_popup_menu();
  accelerators_ = create_menu_accelerators();
}

Win32Window::~Win32Window() {
  // Destroying the window still sends messages; with the pointer cleared first, none of them
  // reaches the logic.
  logic_ = nullptr;
  // The window and its controls go before the font and brushes they draw with.
  if (window_ != nullptr) DestroyWindow(window_);
  if (menu_ != nullptr) DestroyMenu(menu_);
  if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
  if (font_ != nullptr) DeleteObject(font_);
  DeleteObject(background_);
  for (HBRUSH brush : label_brushes_) DeleteObject(brush);
}

// Only the address is kept, so the logic must outlive the connection or be disconnected first.
void Win32Window::connect_to(WindowLogic& logic) { logic_ = &logic; }

void Win32Window::set_pre_releases(bool shown, std::function<bool(bool)> save) {
  save_pre_releases_ = std::move(save);
  set_pre_release_check(menu_, shown);
  if (logic_ != nullptr) logic_->show_pre_releases(shown);
}

bool Win32Window::take_shortcut(MSG& message) {
  // While a box or the repository dialog holds the input, the window is disabled
  // and its shortcuts wait with it.
  if (window_ == nullptr || accelerators_ == nullptr || !IsWindowEnabled(window_)) return false;
  // A match is sent to this window as WM_COMMAND with no control handle and has been handled by
  // the time the call returns.
  return TranslateAcceleratorW(window_, accelerators_, &message) != 0;
}

void Win32Window::menu_command(MenuCommand command) {
  switch (command) {
    case MenuCommand::about:
      show_box(window_title(), about_second_line(program_notes(), TAVRIN_SOURCE_DIR));
      return;
    case MenuCommand::job_log:
      open_job_log(*this, opener_ ? opener_ : PathOpener(open_in_shell));
      return;
    case MenuCommand::backups:
      open_backups_folder(*this, opener_ ? opener_ : PathOpener(open_in_shell));
      return;
    case MenuCommand::repository:
      repository_.open(window_, repository_hooks_, dpi_);
      return;
    case MenuCommand::pre_releases:
      if (logic_ == nullptr) return;
      // Asks for the opposite of what is shown now. The check mark is then read back from the
      // logic, so it follows the outcome and not the request.
      switch_pre_releases(*logic_, *this, !logic_->pre_releases_shown(), save_pre_releases_);
      set_pre_release_check(menu_, logic_->pre_releases_shown());
      return;
    case MenuCommand::quit:
      // The same close as the window's own close button.
      SendMessageW(window_, WM_CLOSE, 0, 0);
      return;
  }
}

void Win32Window::run_tick() {
  // SetTimer repeats by itself, so it is stopped before the tick: a message loop run inside the
  // tick cannot start another through this timer. Arming it afterwards counts the period from the
  // end, so a tick of 300 ms is followed by the next about 400 ms after it began.
  KillTimer(window_, kTickTimer);
  tick_timer_armed_ = false;
  if (logic_ != nullptr) logic_->tick();
  tick_timer_armed_ = SetTimer(window_, kTickTimer, kTickPeriodMs, nullptr) != 0;
}

void Win32Window::lay_out_for(unsigned dpi) {
  dpi_ = dpi;
  // Controls use a font without owning it, so the old one is deleted only after the layout has
  // given them the new one.
  HFONT previous = font_;
  font_ = create_message_font(dpi);
  lay_out(controls_, dpi, font_);
  tooltips_.follow_layout(controls_, dpi);
  if (previous != nullptr) DeleteObject(previous);
}

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The first message that carries the creation argument. Messages before it find no object and
  // get the default handling.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // The window's last message. Cutting both links here keeps later calls off a dead handle and
  // stops the destructor from destroying the window twice.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->handle(message, wparam, lparam);
}

// A case that returns has dealt with its message; one that breaks leaves it to the default
// procedure.
LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      command(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_TIMER:
      if (wparam != kTickTimer) break;
      run_tick();
      return 0;
    case WM_CLOSE:
      // The logic posts the stops and ends the loop; the window goes with the face.
      if (logic_ != nullptr) {
        // Returning without the default handling matters, as that would destroy the window at
        // once.
        logic_->on_close();
      } else {
        quit();
      }
      return 0;
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window_, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, background_);
      return 1;
    }
    case WM_CTLCOLORSTATIC:
      if (HBRUSH brush = label_brush(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam))) {
        return reinterpret_cast<LRESULT>(brush);
      }
      break;
    case WM_CTLCOLORBTN:
      // The corners around a themed button show the window's background.
      return reinterpret_cast<LRESULT>(background_);
    case WM_NOTIFY:
      if (tooltips_.answer(reinterpret_cast<NMHDR*>(lparam))) return 0;
      break;
    case WM_DPICHANGED: {
      // The new DPI is in the high word. Controls are laid out for it first, then the window takes
      // the rectangle Windows suggests, which is already sized for that DPI.
      lay_out_for(HIWORD(wparam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void Win32Window::command(int id, WORD code, HWND control) {
  // A menu item, chosen in the popup or through its shortcut.
  for (const MenuItem& item : kMenuItems) {
    // Menu items and shortcuts come without a control handle; a control's notification has one and
    // is passed over here.
    if (id == id_of(item.command) && control == nullptr) {
      menu_command(item.command);
      return;
    }
  }
  if (id == kMenuButtonId && code == BN_CLICKED) {
    show_popup_menu(menu_, window_, controls_.menu_button);
    return;
  }
  if (logic_ == nullptr) return;
  if (id == id_of(Control::version_list) || id == id_of(Control::target_list)) {
    const int position = static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0));
    const bool versions = id == id_of(Control::version_list);
    // The notification is fed in before the position is tested, because the choice tracker must
    // see openings and closings even when nothing is selected (-1).
    if (!choices_[versions ? 0 : 1].notified(code, position) || position < 0) return;
    versions ? logic_->on_version_chosen(position) : logic_->on_target_chosen(position);
    return;
  }
  if (code != BN_CLICKED) return;
  if (id == id_of(Control::refresh)) logic_->on_refresh();
  if (id == id_of(Control::auto_detect)) logic_->on_auto_detect();
  if (id == id_of(Control::load_online)) logic_->on_load_online();
  if (id == id_of(Control::load_local)) logic_->on_load_local();
  if (id == id_of(Control::update)) logic_->on_update();
}

HBRUSH Win32Window::label_brush(HWND label, HDC dc) {
  for (std::size_t i = 0; i < controls_.indicators.size(); ++i) {
    if (controls_.indicators[i] != label) continue;
    // The text's own background gets the same colour as the returned brush; otherwise a differing
    // box would show behind the letters.
    SetBkColor(dc, colour_ref(colours_[i]));
    SetTextColor(dc, kLabelText);
    return label_brushes_[colours_[i] == Colour::green ? 1 : 0];
  }
  return nullptr;
}

void Win32Window::fill_list(Control list, const std::vector<std::string>& items) {
  HWND combo = controls_.of(list);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items) {
    const std::wstring text = to_wide(item);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Setting the selection from code sends no selection change, so refilling a list never counts as
  // a user's choice.
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

void Win32Window::select(Control list, int position) {
  SendMessageW(controls_.of(list), CB_SETCURSEL, static_cast<WPARAM>(position), 0);
}

void Win32Window::enable(Control control, bool enabled) {
  HWND window = controls_.of(control);
  // Enabling a window that already is would still repaint it every tick.
  if ((IsWindowEnabled(window) != FALSE) != enabled) EnableWindow(window, enabled ? TRUE : FALSE);
}

void Win32Window::set_indicator(Indicator indicator, const std::string& text, Colour colour) {
  HWND label = controls_.of(indicator);
  const std::wstring shown = to_wide(text);
  wchar_t current[64] = {};
  GetWindowTextW(label, current, 64);
  // Writing only a changed text spares the label a repaint on repeated calls.
  if (shown != current) SetWindowTextW(label, shown.c_str());
  Colour& held = colours_[static_cast<std::size_t>(indicator)];
  if (held != colour) {
    // Stored before the repaint is requested, because label_brush reads the colour from here when
    // the label draws itself.
    held = colour;
    InvalidateRect(label, nullptr, TRUE);
  }
}

void Win32Window::set_bar(double percent) {
  // The bar takes whole steps; anything from 100 on shows full.
  const auto position = static_cast<WPARAM>(std::lround(std::clamp(percent, 0.0, 100.0) * kBarScale));
  if (static_cast<WPARAM>(SendMessageW(controls_.bar, PBM_GETPOS, 0, 0)) != position) {
    SendMessageW(controls_.bar, PBM_SETPOS, position, 0);
  }
}

void Win32Window::set_bar_text(const std::string& text) { set_bar_words(controls_.bar, text); }

void Win32Window::show_box(const std::string& first_line, const std::string& second_line) {
  boxes_.show(box_owner(), with_reason(first_line, second_line), dpi_);
}

void Win32Window::offer_write_anyway(const std::string& first_line, const std::string& second_line) {
  // The logic is tested when the button is pressed, not when the box is shown, since it may be
  // disconnected in between.
  boxes_.show(box_owner(), with_reason(first_line, second_line), dpi_, [this] {
    if (logic_ != nullptr) logic_->on_write_anyway();
  });
}

HWND Win32Window::box_owner() const {
  // Over the repository dialog while it is open: the box's close then gives the
  // input back to the dialog, and the main window waits for the dialog still.
  return repository_.handle() != nullptr ? repository_.handle() : window_;
}

std::optional<std::string> Win32Window::ask_for_file() {
  return file_dialog_ ? file_dialog_() : open_file_dialog(window_);
}

void Win32Window::set_tooltip(Control control, const std::string& text) { tooltips_.set(controls_.of(control), text); }

void Win32Window::set_tooltip(Indicator indicator, const std::string& text) {
  tooltips_.set(controls_.of(indicator), text);
}

// Only posts the message that ends the loop; the window itself lives on until the destructor.
void Win32Window::quit() { PostQuitMessage(0); }

}  // namespace ui
