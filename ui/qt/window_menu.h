#pragma once
// The main window's menu: a button in the free top-right corner, and actions that
// also answer their keyboard shortcuts while the menu is closed.
#include <QUrl>

#include <functional>
#include <string>

#include "repository_dialog.h"

class QAction;
class QToolButton;
class QWidget;

namespace ui {

class View;

struct WindowMenu {
  QToolButton* button = nullptr;
  QAction* about = nullptr;     // F1
  QAction* job_log = nullptr;   // Ctrl+L
  QAction* backups = nullptr;   // Ctrl+B
  QAction* repository = nullptr;    // Ctrl+R
  QAction* pre_releases = nullptr;  // Ctrl+P, checkable
  QAction* quit = nullptr;      // Ctrl+Q
};

// Opens a file or folder in the desktop's own program; false when nothing did.
using UrlOpener = std::function<bool(const QUrl&)>;

// What the menu's actions do beyond showing boxes through the view.
struct MenuHooks {
  UrlOpener open;              // the desktop's opener
  std::function<void()> quit;  // the window's close
  std::function<void(bool)> pre_releases;  // "Show pre-releases" switched on or off
  RepositoryHooks repository;              // "Firmware repository..."
};

// The About box's second line: the licence and where the source is.
std::string about_second_line();

// Builds the button and its actions on `window`; `hooks` is read at each action.
WindowMenu create_window_menu(QWidget& window, View& view, const MenuHooks& hooks);

}  // namespace ui
