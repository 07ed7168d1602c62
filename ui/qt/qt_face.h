#pragma once
// The Qt face: the main window with its logic, the status tick's timer, and the
// event loop of the UI thread.
#include <functional>

#include "main_window.h"
#include "window_logic.h"

class QTimer;

namespace ui {

// The main window, the logic that drives it and the timer of the status tick.
class QtWindow {
 public:
  static constexpr int kTickPeriodMs = 100;

  // Builds the window and puts it in its first state; the tick has not run yet.
  explicit QtWindow(Workers workers);
  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  MainWindow& window() { return window_; }
  WindowLogic& logic() { return logic_; }
  QTimer& tick_timer() { return *tick_timer_; }

  // Runs the status tick, then arms the one-shot timer that runs it again 100 ms
  // after this run.
  void run_tick();

 private:
  MainWindow window_;
  WindowLogic logic_;
  QTimer* tick_timer_;
};

// Hooks for the tests and tools that drive the whole face.
struct QtFaceHooks {
  // Runs on the UI thread once the window is shown, right before the event loop.
  std::function<void(QtWindow&)> loop_starting;
  // A stand-in for the file dialog of the local load.
  FileDialog file_dialog;
  // The saved choice of the menu's "Show pre-releases", and how a switch is kept.
  bool show_pre_releases = true;
  std::function<bool(bool)> save_pre_releases;
  RepositoryHooks repository;
};

// Creates the application on the calling thread, which becomes the UI thread;
// shows the window after its first tick and runs the event loop. A `close_fd` that
// becomes readable (>= 0; negative: none) acts as the window's close. Returns once
// the window has closed, with both workers' stops posted.
int run_qt_face(Workers workers, int close_fd);
int run_qt_face(Workers workers, int close_fd, const QtFaceHooks& hooks);

}  // namespace ui
