/*
 * Builds the main window's menu button and connects its actions to the view, the repository dialog
 * and the hooks. The table kMenuItems gives the order, texts, shortcuts and commands; the loop
 * sorts the new actions into a WindowMenu by command, and only then are they connected. The
 * handlers hold `view` and `hooks` by reference, so both must live as long as the actions can
 * fire.
 */
#include "window_menu.h"

#include <QAction>
#include <QDesktopServices>
#include <QKeySequence>
#include <QMenu>
#include <QToolButton>

#include "menu_actions.h"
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

// Hands a path to the hooks' opener, else to the desktop's.
PathOpener path_opener(const MenuHooks& hooks) {
  // The chosen opener is copied into the returned function, which therefore does not depend on
  // `hooks` afterwards.
  const UrlOpener open = hooks.open ? hooks.open : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return [open](const std::string& path) { return open(QUrl::fromLocalFile(QString::fromStdString(path))); };
}

QKeySequence keys_of(const MenuItem& item) {
  if (item.function_key == 1) return QKeySequence(Qt::Key_F1);
  // The letter's distance from 'A' is added to Key_A: 'L' lies 11 further, which gives Ctrl+L. The
  // sum only works for capital letters.
  return QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_A + (item.letter - 'A')));
}

}  // namespace

std::string about_second_line() {
  // An installed package keeps its source notes beside its other documents.
  return about_second_line(kPackageDocs, TAVRIN_SOURCE_DIR);
}

WindowMenu create_window_menu(QWidget& window, View& view, const MenuHooks& hooks) {
  WindowMenu menu;
  menu.button = new QToolButton(&window);
  menu.button->setObjectName(QStringLiteral("menu_button"));
  menu.button->setText(QString::fromUtf8(kMenuButtonText));
  menu.button->setToolTip(QString::fromUtf8(kMenuButtonTip));
  menu.button->setPopupMode(QToolButton::InstantPopup);
  menu.button->setGeometry(kMenuButtonPlace.x, kMenuButtonPlace.y, kMenuButtonPlace.width, kMenuButtonPlace.height);
  auto* items = new QMenu(menu.button);
  for (const MenuItem& item : kMenuItems) {
    if (item.separator_before) items->addSeparator();
    QAction* action = add_action(window, items, item.text, keys_of(item));
    action->setCheckable(item.checkable);
    // Checkable items start switched on; a caller with another saved choice can change it through
    // the returned action.
    if (item.checkable) action->setChecked(true);
    // Each command needs its entry in the table: without one its pointer stays null and the
    // connect below has no sender. If a command came twice, the later action would be the one
    // connected.
    switch (item.command) {
      case MenuCommand::about: menu.about = action; break;
      case MenuCommand::job_log: menu.job_log = action; break;
      case MenuCommand::backups: menu.backups = action; break;
      case MenuCommand::repository: menu.repository = action; break;
      case MenuCommand::pre_releases: menu.pre_releases = action; break;
      case MenuCommand::quit: menu.quit = action; break;
    }
  }
  // setMenu() takes no ownership; the menu is freed because the button is its parent.
  menu.button->setMenu(items);

  QObject::connect(menu.about, &QAction::triggered, &window,
                   [&view] { view.show_box(window_title(), about_second_line()); });
  QObject::connect(menu.job_log, &QAction::triggered, &window,
                   [&view, &hooks] { open_job_log(view, path_opener(hooks)); });
  QObject::connect(menu.backups, &QAction::triggered, &window,
                   [&view, &hooks] { open_backups_folder(view, path_opener(hooks)); });
  QObject::connect(menu.repository, &QAction::triggered, &window,
                   [&window, &hooks] { open_repository_dialog(window, hooks.repository); });
  // triggered() follows the user's choice but not setChecked(), so setting the mark from code does
  // not call the hook.
  QObject::connect(menu.pre_releases, &QAction::triggered, &window, [&hooks](bool checked) {
    if (hooks.pre_releases) hooks.pre_releases(checked);
  });
  QObject::connect(menu.quit, &QAction::triggered, &window, [&hooks] {
    if (hooks.quit) hooks.quit();
  });
  return menu;
}

}  // namespace ui
