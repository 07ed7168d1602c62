#pragma once
// The Windows face's main window: the controls at their places, drawn as the
// window logic asks through the View. Everything here runs on the UI thread.
#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "controls.h"
#include "file_dialog.h"
#include "menu_actions.h"
#include "message_box.h"
#include "repository_dialog.h"
#include "view.h"

namespace ui {

class WindowLogic;

class Win32Window : public View {
 public:
  static constexpr UINT_PTR kTickTimer = 1;
  static constexpr UINT kTickPeriodMs = 100;

  // Creates the window, hidden, centred on the primary screen at its DPI.
  Win32Window();
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Sends the user's choices and presses, the window's close and the tick's timer
  // to `logic`.
  void connect_to(WindowLogic& logic);
  void disconnect() { logic_ = nullptr; }
  // Runs the status tick, then arms the one-shot timer that runs it again 100 ms
  // after this run.
  void run_tick();
  bool tick_timer_armed() const { return tick_timer_armed_; }

  HWND handle() const { return window_; }
  const Win32Controls& controls() const { return controls_; }
  MessageBoxes& boxes() { return boxes_; }
  HWND tooltip_window() const { return tooltips_.window(); }
  unsigned dpi() const { return dpi_; }
  // A stand-in for the real file dialog; an empty function restores it.
  void set_file_dialog(FileDialog dialog) { file_dialog_ = std::move(dialog); }

  // The menu's popup, its repository dialog, and the seams of its actions.
  HMENU menu() const { return menu_; }
  RepositoryDialog& repository() { return repository_; }
  // A stand-in for the desktop's opener of files and folders; empty restores it.
  void set_path_opener(PathOpener opener) { opener_ = std::move(opener); }
  // Whether the version list shows pre-releases, as the menu's check shows it;
  // `save` keeps each later switch (false: it could not, and a box says so).
  void set_pre_releases(bool shown, std::function<bool(bool)> save);
  // What "Firmware repository..." reads and keeps.
  void set_repository_hooks(RepositoryHooks hooks) { repository_hooks_ = std::move(hooks); }
  // The menu's shortcuts, while no box or dialog holds the input; true when
  // `message` was one and its item ran.
  bool take_shortcut(MSG& message);

  void fill_list(Control list, const std::vector<std::string>& items) override;
  void select(Control list, int position) override;
  void enable(Control control, bool enabled) override;
  void set_indicator(Indicator indicator, const std::string& text, Colour colour) override;
  void set_bar(double percent) override;
  void set_bar_text(const std::string& text) override;
  void show_box(const std::string& first_line, const std::string& second_line) override;
  void offer_write_anyway(const std::string& first_line, const std::string& second_line) override;
  std::optional<std::string> ask_for_file() override;
  void set_tooltip(Control control, const std::string& text) override;
  void set_tooltip(Indicator indicator, const std::string& text) override;
  void quit() override;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void command(int id, WORD code, HWND control);
  void menu_command(MenuCommand command);
  HWND box_owner() const;
  void lay_out_for(unsigned dpi);
  HBRUSH label_brush(HWND label, HDC dc);

  HWND window_ = nullptr;
  Win32Controls controls_;
  Tooltips tooltips_;
  MessageBoxes boxes_;
  std::array<ListChoice, 2> choices_;
  std::array<Colour, kIndicatorCount> colours_{};
  unsigned dpi_ = 96;
  HFONT font_ = nullptr;
  HBRUSH background_ = nullptr;
  std::array<HBRUSH, 2> label_brushes_{};
  WindowLogic* logic_ = nullptr;
  bool tick_timer_armed_ = false;
  FileDialog file_dialog_;
  HMENU menu_ = nullptr;
  HACCEL accelerators_ = nullptr;
  RepositoryDialog repository_;
  RepositoryHooks repository_hooks_;
  PathOpener opener_;
  std::function<bool(bool)> save_pre_releases_;
};

}  // namespace ui
