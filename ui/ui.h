#pragma once
// The UI thread: main window, message boxes, control handlers and the status tick.
// Everything here runs on the UI thread only.
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QPushButton;
class QTimer;

// A progress bar from 0 to 100 that takes real values; anything from 100 on shows full.
class RealProgressBar : public QProgressBar {
 public:
  explicit RealProgressBar(QWidget* parent);
  void setRealValue(double value);
  double realValue() const { return real_value_; }

 private:
  static constexpr int kScale = 100;
  double real_value_ = 0.0;
};

// The main window: the close request goes to a handler instead of closing it.
class RootWindow : public QWidget {
 public:
  RootWindow();
  void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> close_handler_;
};

class MyGUI {
 public:
  explicit MyGUI(QWidget* master);
  MyGUI(const MyGUI&) = delete;
  MyGUI& operator=(const MyGUI&) = delete;

  QWidget* master = nullptr;
  QComboBox* ver_combobox = nullptr;
  QComboBox* target_combobox = nullptr;
  QPushButton* auto_btn = nullptr;
  QLabel* prog_state = nullptr;
  QLabel* vtx_state = nullptr;
  QLabel* fw_state = nullptr;
  QPushButton* refresh_btn = nullptr;
  QPushButton* update_btn = nullptr;
  QPushButton* load_fw_online_btn = nullptr;
  QPushButton* load_fw_local_btn = nullptr;
  RealProgressBar* progressbar = nullptr;
  int downloadCommand = 0;
  int ch341Command = 0;
  int updateCnt = 0;
  int ver_index_select = 0;
  int vtx_index_select = 0;
  std::string ver_name_select;
  std::string vtx_name_select;

  // The one-shot timer that runs the status tick again 100 ms after each run.
  QTimer* tick_timer = nullptr;
  // The lists wait for the catalogue that the download worker loads at its start,
  // until a tick has filled them from it, or a refresh or the user's own choice
  // has made them the user's.
  bool lists_await_startup = true;

 private:
  void create_root_window();
  void create_version_combobox();
  void switch_version_action();
  void create_target_combobox();
  void switch_target_action();
  void create_refresh_btn();
  void create_auto_detect_btn();
  void create_load_firmnware_online_btn();
  void create_load_firmnware_local_btn();
  void create_update_button();
  void create_fw_state();
  void create_prog_state();
  void create_vtx_state();
  void create_progressbar();
};

extern std::unique_ptr<MyGUI> my_gui;

// Window and message box.
void UI_mainloop();
void reset_fw_state();
QWidget* create_window(const std::string& text);
void ok_callback(QWidget* box);
void on_closing();

// Control handlers.
void switch_version_callback();
void switch_vtx_callback();
void refresh_btn_callback();
void auto_detect_btn_callback();
void load_firmware_online_callback();
void load_firmware_local_callback();
void update_callback();

// Status tick.
void update_connection_state();

namespace ui {

inline const std::string version = "1.0.0";  // appended to the window title

inline const char* const kGrey = "#a0a0a0";
inline const char* const kGreen = "#42a459";
inline const char* const kBackground = "#303030";
inline const std::string kTempFolder = "./Data/Temp/";
inline const std::string kArchivePath = "./Data/Temp/fw.zip";

// Offset of a window centred on a screen: (screen - window) / 2 as a real number,
// truncated toward zero.
int placement_offset(int screen, int window);

// The background colour of a status label.
QColor background_of(const QWidget* label);

// Test seams.
// The file-open dialog of the local load: the chosen path, or nothing when cancelled.
using FileDialog = std::function<std::optional<std::string>()>;
void set_file_dialog(FileDialog dialog);  // an empty function restores the real dialog
// Runs on the UI thread right before the event loop starts.
void set_mainloop_hook(std::function<void()> hook);
// The message box that holds the input grab, or null.
QWidget* grab_holder();

}  // namespace ui
