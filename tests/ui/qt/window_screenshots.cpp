// Makes the README's pictures of the window at work: the bar's words in the middle
// of an update, the open menu, and the box of an update that failed its clip check.
// The real window, its logic and its status tick, with the workers' parts played
// through their mailboxes as the tests do, so each picture shows one exact moment.
// Run it on a display, e.g.
//   xvfb-run -a -s '-screen 0 1366x768x24' ./ui_window_screenshots progress docs/update-progress.png
//   xvfb-run -a -s '-screen 0 1366x768x24 -wr' ./ui_window_screenshots menu docs/menu.png
//   xvfb-run -a ./ui_window_screenshots failure docs/failure-box.png
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "message_box.h"
#include "qt_face.h"
#include "temp_folder.h"
#include "worker_records.h"

namespace {

// What the demo firmware service offers, as a user sees it after a refresh.
std::shared_ptr<const catalogue::Catalogue> pictured_catalogue() {
  auto c = std::make_shared<catalogue::Catalogue>();
  c->versions = {"Choose a Version", "v1.2.0", "v1.1.0", "v1.0.0"};
  const std::vector<std::string> targets = {"Choose a VTX", "tavrin_micro", "tavrin_nano", "tavrin_race",
                                            "tavrin_longrange"};
  c->targets = {targets, targets, targets, targets};
  c->target_ids.insert_or_assign("tavrin_micro", 0x51);
  c->target_ids.insert_or_assign("tavrin_nano", 0x52);
  c->target_ids.insert_or_assign("tavrin_race", 0x53);
  c->target_ids.insert_or_assign("tavrin_longrange", 0x61);
  return c;
}

// Runs `then` once `ready` holds, looking again at every turn of the event loop.
void when(std::function<bool()> ready, std::function<void()> then) {
  if (ready()) {
    then();
    return;
  }
  QTimer::singleShot(10, [ready = std::move(ready), then = std::move(then)]() mutable {
    when(std::move(ready), std::move(then));
  });
}

bool save(const QRect& area, const std::string& out) {
  const QPixmap shot =
      QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (shot.save(QString::fromStdString(out), "PNG")) return true;
  std::fprintf(stderr, "could not write %s\n", out.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (argc != 3 || (what != "progress" && what != "menu" && what != "failure")) {
    std::fprintf(stderr, "usage: ui_window_screenshots progress|menu|failure OUT.png\n");
    return 2;
  }
  const std::string out = std::filesystem::absolute(argv[2]).string();
  const test_support::WorkingFolder folder("ui-window-screenshots-");
  ui_test::WorkerRecords records;
  records.store.publish(pictured_catalogue());
  records.set_presence(true, true);
  records.status.jedec_id.store(0xEF4014);
  std::ofstream("tavrin_micro_v1.2.0.bin", std::ios::binary) << std::string(32108, '\x5a');

  int status = 1;
  ui::QtFaceHooks hooks;
  hooks.file_dialog = [] { return std::optional<std::string>("tavrin_micro_v1.2.0.bin"); };
  hooks.loop_starting = [&](ui::QtWindow& face) {
    when([&face] { return face.logic().tick_count() >= 2; }, [&] {
      const ui::MainWindowWidgets& widgets = face.window().widgets();
      widgets.version_list->setCurrentIndex(1);
      emit widgets.version_list->activated(1);
      widgets.target_list->setCurrentIndex(1);
      emit widgets.target_list->activated(1);
      face.logic().on_load_local();
      QWidget& root = face.window();
      if (what == "progress") {
        face.logic().on_update();
        records.status.phase.store(device::JobPhase::write);
        records.status.percent.store(42.0);
        // A few ticks draw the bar at the worker's step.
        const int drawn = face.logic().tick_count() + 3;
        when([&face, drawn] { return face.logic().tick_count() >= drawn; }, [&] {
          status = save(root.geometry(), out) ? 0 : 1;
          root.close();
        });
        return;
      }
      if (what == "failure") {
        face.logic().on_update();
        QTimer::singleShot(300, [&records] {
          records.status.percent.store(0.0);
          records.end_device(ui_test::update_ended(device::UpdateEnd::clip_check_failed));
        });
        when([] { return ui::grab_holder() != nullptr && ui::grab_holder()->windowHandle()->isExposed(); }, [&] {
          QTimer::singleShot(200, [&] {
            status = save(root.geometry(), out) ? 0 : 1;
            root.close();
          });
        });
        return;
      }
      // The menu runs its own loop while open: the picture is taken from inside it.
      QMenu* menu = widgets.menu.button->menu();
      when([menu] { return menu->isVisible(); }, [&, menu] {
        QTimer::singleShot(200, [&, menu] {
          status = save(root.geometry().united(menu->geometry()), out) ? 0 : 1;
          menu->close();
          root.close();
        });
      });
      widgets.menu.button->showMenu();
    });
  };
  ui::run_qt_face(records.workers(), -1, hooks);
  return status;
}
