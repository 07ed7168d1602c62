#pragma once
// The Windows face: the main window with its logic, the status tick's timer, and
// the message loop of the UI thread.
#include <windows.h>

#include <functional>

#include "file_dialog.h"
#include "main_window.h"
#include "window_logic.h"

namespace ui {

// The main window and the logic that drives it.
class Win32Face {
 public:
  // Builds the window and puts it in its first state; the tick has not run yet.
  explicit Win32Face(Workers workers);
  ~Win32Face();
  Win32Face(const Win32Face&) = delete;
  Win32Face& operator=(const Win32Face&) = delete;

  Win32Window& window() { return window_; }
  WindowLogic& logic() { return logic_; }

  // Hands one message to the face's windows as its loop does: an open message
  // box sees its keys first, then the repository dialog, then the menu's
  // shortcuts, then the main window its Tab keys.
  void dispatch(MSG& message);

 private:
  Win32Window window_;
  WindowLogic logic_;
};

// Hooks for the tests and tools that drive the whole face.
struct Win32FaceHooks {
  // Runs on the UI thread once the window is shown, right before the message loop.
  std::function<void(Win32Face&)> loop_starting;
  // A stand-in for the file dialog of the local load.
  FileDialog file_dialog;
  // A stand-in for the desktop's opener of the job log and the backups folder.
  PathOpener open_path;
  // The saved choice of the menu's "Show pre-releases", and how a switch is kept.
  bool show_pre_releases = true;
  std::function<bool(bool)> save_pre_releases;
  RepositoryHooks repository;
};

// Runs the face on the calling thread, which becomes the UI thread: shows the
// window after its first tick and runs the message loop. Returns once the window
// has closed, with both workers' stops posted.
int run_win32_face(Workers workers);
int run_win32_face(Workers workers, const Win32FaceHooks& hooks);

}  // namespace ui
