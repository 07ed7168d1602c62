#include "window_menu.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QToolButton>

#include "backup.h"
#include "job_log.h"
#include "view.h"
#include "window_texts.h"

namespace ui {
namespace {

constexpr char kPackageDocs[] = "/usr/share/doc/tavrin-vtx-programmer";

QAction* add_action(QWidget& window, QMenu* menu, const char* text, const QKeySequence& keys) {
  auto* action = new QAction(QString::fromUtf8(text), &window);
  action->setShortcut(keys);
  // On the window too, so that the shortcut works while the menu is closed.
  window.addAction(action);
  menu->addAction(action);
  return action;
}

// Opens `path` (made first when `folder`), or says in a box why it cannot.
void open_path(View& view, const MenuHooks& hooks, const std::string& path, bool folder, const char* what) {
  const QString absolute = QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
  if (folder) QDir().mkpath(absolute);
  if (!QFileInfo::exists(absolute)) {
    if (folder) {
      view.show_box(std::string("Cannot open the ") + what, absolute.toStdString());
    } else {
      view.show_box(std::string("No ") + what + " yet", "Each job's end adds a line to " + path);
    }
    return;
  }
  const UrlOpener open = hooks.open ? hooks.open : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (!open(QUrl::fromLocalFile(absolute))) {
    view.show_box(std::string("Cannot open the ") + what, absolute.toStdString());
  }
}

}  // namespace

std::string about_second_line() {
  // An installed package keeps its source notes beside its other documents; a
  // program built here comes from the folder it was built in.
  const std::string source = QFileInfo(QString::fromLatin1(kPackageDocs)).isDir() ? kPackageDocs : TAVRIN_SOURCE_DIR;
  return "MIT License; source: " + source;
}

WindowMenu create_window_menu(QWidget& window, View& view, const MenuHooks& hooks) {
  WindowMenu menu;
  menu.button = new QToolButton(&window);
  menu.button->setObjectName(QStringLiteral("menu_button"));
  menu.button->setText(QStringLiteral("Menu"));
  menu.button->setToolTip(QStringLiteral("About, the job log, the backups, the firmware repository, pre-releases, Quit"));
  menu.button->setPopupMode(QToolButton::InstantPopup);
  // The top-right corner is free: the Refresh row ends at 320 and the labels start
  // below 140.
  menu.button->setGeometry(350, 20, 80, 24);
  auto* items = new QMenu(menu.button);
  menu.about = add_action(window, items, "About", QKeySequence(Qt::Key_F1));
  menu.job_log = add_action(window, items, "Open the job log", QKeySequence(Qt::CTRL | Qt::Key_L));
  menu.backups = add_action(window, items, "Open the backups folder", QKeySequence(Qt::CTRL | Qt::Key_B));
  items->addSeparator();
  menu.repository = add_action(window, items, "Firmware repository...", QKeySequence(Qt::CTRL | Qt::Key_R));
  menu.pre_releases = add_action(window, items, "Show pre-releases", QKeySequence(Qt::CTRL | Qt::Key_P));
  menu.pre_releases->setCheckable(true);
  menu.pre_releases->setChecked(true);
  items->addSeparator();
  menu.quit = add_action(window, items, "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q));
  menu.button->setMenu(items);

  QObject::connect(menu.about, &QAction::triggered, &window,
                   [&view] { view.show_box(window_title(), about_second_line()); });
  QObject::connect(menu.job_log, &QAction::triggered, &window,
                   [&view, &hooks] { open_path(view, hooks, kLogPath, false, "job log"); });
  QObject::connect(menu.backups, &QAction::triggered, &window,
                   [&view, &hooks] { open_path(view, hooks, device::kBackupFolder, true, "backups folder"); });
  QObject::connect(menu.repository, &QAction::triggered, &window,
                   [&window, &hooks] { open_repository_dialog(window, hooks.repository); });
  QObject::connect(menu.pre_releases, &QAction::triggered, &window, [&hooks](bool checked) {
    if (hooks.pre_releases) hooks.pre_releases(checked);
  });
  QObject::connect(menu.quit, &QAction::triggered, &window, [&hooks] {
    if (hooks.quit) hooks.quit();
  });
  return menu;
}

}  // namespace ui
