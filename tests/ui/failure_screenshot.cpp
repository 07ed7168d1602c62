// Makes the README's picture of a failure box: the real window, its handlers and its
// status tick, with the device worker's part played by writing its fields, as the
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

#include "ch341_wrapper.h"
#include "download.h"
#include "temp_folder.h"
#include "ui.h"

namespace {

std::shared_ptr<const Download::Catalogue> catalogue() {
  auto c = std::make_shared<Download::Catalogue>();
  c->version_list = {"Choose a Version", "v1.3.0", "v1.2.1"};
  c->vtx_name_list = {{"Choose a VTX", "TAVRIN_NANO", "TAVRIN_RACE"},
                      {"Choose a VTX", "TAVRIN_NANO", "TAVRIN_RACE"},
                      {"Choose a VTX", "TAVRIN_NANO"}};
  c->vtx_id_list.insert_or_assign("TAVRIN_NANO", 0x51);
  c->vtx_id_list.insert_or_assign("TAVRIN_RACE", 0x52);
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

void end_update_with_a_failed_clip_check() {
  ch341->success.store(0);
  ch341->update_reason.store(static_cast<int>(update_end::clip_check_failed));
  ch341->percent.store(0.0);
  ch341->command.store(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? std::filesystem::absolute(argv[1]).string() : "failure-box.png";
  const test_support::WorkingFolder folder("ui-screenshot-");
  Download::create_download_state();
  Download::publish(catalogue());
  ch341 = std::make_unique<ch341_class>("./dll/no-library-here");
  ch341->dev_connected.store(1);
  ch341->flash_connected.store(1);
  ch341->jedec_id.store(0xEF4014);
  std::ofstream("TAVRIN_NANO.bin", std::ios::binary) << std::string(40000, '\x5a');
  ui::set_file_dialog([] { return std::optional<std::string>("TAVRIN_NANO.bin"); });

  int status = 1;
  ui::set_mainloop_hook([&] {
    when([] { return my_gui->updateCnt >= 2; }, [&] {
      my_gui->target_combobox->setCurrentIndex(1);
      emit my_gui->target_combobox->activated(1);
      load_firmware_local_callback();
      update_callback();
      QTimer::singleShot(300, end_update_with_a_failed_clip_check);
      when([] { return ui::grab_holder() != nullptr && ui::grab_holder()->windowHandle()->isExposed(); }, [&] {
        QTimer::singleShot(200, [&] {
          const QWidget* root = my_gui->master;
          const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, root->x(), root->y(), root->width(),
                                                                            root->height());
          status = shot.save(QString::fromStdString(out), "PNG") ? 0 : 1;
          if (status != 0) std::fprintf(stderr, "could not write %s\n", out.c_str());
          my_gui->master->close();
        });
      });
    });
  });
  UI_mainloop();
  ch341.reset();
  return status;
}
