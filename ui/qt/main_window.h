#pragma once
// The Qt face's main window: the widgets at their places, drawn as the window
// logic asks through the View. Everything here runs on the UI thread.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "view.h"
#include "window_menu.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace ui {

class RealProgressBar;
class WindowLogic;

// The main window's widgets, for the tests and tools that drive the window as a
// user does.
struct MainWindowWidgets {
  QComboBox* version_list = nullptr;
  QComboBox* target_list = nullptr;
  QPushButton* refresh = nullptr;
  QPushButton* auto_detect = nullptr;
  QPushButton* load_online = nullptr;
  QPushButton* load_local = nullptr;
  QPushButton* update = nullptr;
  QLabel* fw = nullptr;
  QLabel* prog = nullptr;
  QLabel* vtx = nullptr;
  RealProgressBar* bar = nullptr;
  WindowMenu menu;
};

// The file dialog of the local load: the chosen path, or nothing when cancelled.
using FileDialog = std::function<std::optional<std::string>()>;

class MainWindow : public QWidget, public View {
 public:
  MainWindow();

  // Sends the user's choices and presses, and the window's close, to `logic`.
  void connect_to(WindowLogic& logic);

  const MainWindowWidgets& widgets() const { return widgets_; }
  // A stand-in for the real file dialog; an empty function restores it.
  void set_file_dialog(FileDialog dialog) { file_dialog_ = std::move(dialog); }
  // A stand-in for the desktop's opener of files and folders; empty restores it.
  void set_url_opener(UrlOpener opener) { menu_hooks_.open = std::move(opener); }

  // Whether the version list shows pre-releases, as the menu's check shows it;
  // `save` keeps each later switch (false: it could not, and a box says so).
  void set_pre_releases(bool shown, std::function<bool(bool)> save);
  // What the menu's "Firmware repository..." reads and keeps.
  void set_repository_hooks(RepositoryHooks hooks) { menu_hooks_.repository = std::move(hooks); }

  // The background colour of a status label (or of the window).
  static QColor background_of(const QWidget* widget);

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

 protected:
  // The close goes to the logic, which posts the stops and ends the event loop.
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* widget_of(Control control) const;
  QLabel* label_of(Indicator indicator) const;
  QComboBox* list_of(Control list) const;

  MainWindowWidgets widgets_;
  WindowLogic* logic_ = nullptr;
  FileDialog file_dialog_;
  MenuHooks menu_hooks_;
  std::function<bool(bool)> save_pre_releases_;
  QString last_folder_;  // of the last file chosen in the real dialog
};

}  // namespace ui
