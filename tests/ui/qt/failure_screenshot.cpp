// Makes the README's picture of a failure box: the real window, its logic and its
// status tick, with the device worker's part played through its mailbox, as the
// tests do. The user loads a local firmware and presses Update; the update ends
// with a failed clip check. Run it on a display, e.g.
//   xvfb-run -a ./ui_failure_screenshot docs/failure-box.png
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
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

std::shared_ptr<const catalogue::Catalogue> pictured_catalogue() {
  auto c = std::make_shared<catalogue::Catalogue>();
  c->versions = {"Choose a Version", "v1.3.0", "v1.2.1"};
  c->targets = {{"Choose a VTX", "TAVRIN_NANO", "TAVRIN_RACE"},
                {"Choose a VTX", "TAVRIN_NANO", "TAVRIN_RACE"},
                {"Choose a VTX", "TAVRIN_NANO"}};
  c->target_ids.insert_or_assign("TAVRIN_NANO", 0x51);
  c->target_ids.insert_or_assign("TAVRIN_RACE", 0x52);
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

void end_update_with_a_failed_clip_check(ui_test::WorkerRecords& records) {
  records.status.percent.store(0.0);
  records.end_device(ui_test::update_ended(device::UpdateEnd::clip_check_failed));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? std::filesystem::absolute(argv[1]).string() : "failure-box.png";
  const test_support::WorkingFolder folder("ui-screenshot-");
  ui_test::WorkerRecords records;
  records.store.publish(pictured_catalogue());
  records.set_presence(true, true);
  records.status.jedec_id.store(0xEF4014);
  std::ofstream("TAVRIN_NANO.bin", std::ios::binary) << std::string(40000, '\x5a');

  int status = 1;
  ui::QtFaceHooks hooks;
  hooks.file_dialog = [] { return std::optional<std::string>("TAVRIN_NANO.bin"); };
  hooks.loop_starting = [&](ui::QtWindow& face) {
    when([&face] { return face.logic().tick_count() >= 2; }, [&] {
      const ui::MainWindowWidgets& widgets = face.window().widgets();
      widgets.target_list->setCurrentIndex(1);
      emit widgets.target_list->activated(1);
      face.logic().on_load_local();
      face.logic().on_update();
      QTimer::singleShot(300, [&records] { end_update_with_a_failed_clip_check(records); });
      when([] { return ui::grab_holder() != nullptr && ui::grab_holder()->windowHandle()->isExposed(); }, [&] {
        QTimer::singleShot(200, [&] {
          QWidget& root = face.window();
          const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, root.x(), root.y(), root.width(),
                                                                            root.height());
          status = shot.save(QString::fromStdString(out), "PNG") ? 0 : 1;
          if (status != 0) std::fprintf(stderr, "could not write %s\n", out.c_str());
          root.close();
        });
      });
    });
  };
  ui::run_qt_face(records.workers(), -1, hooks);
  return status;
}
