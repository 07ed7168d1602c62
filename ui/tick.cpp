// The status tick: the one place where the window follows the workers and the
// hardware. Its steps run in a fixed order; each completion clears its pending
// record, so the steps before it still see the job as pending.
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "ch341_wrapper.h"
#include "download.h"
#include "mailbox.h"
#include "ui.h"
#include "ui_internal.h"
#include "unpack.h"

namespace {

constexpr int kTickPeriodMs = 100;
constexpr int kCounterBound = 10;

void reload_lists(MyGUI& gui) {
  const auto catalogue = Download::catalogue();
  ui::set_items(gui.ver_combobox, catalogue->version_list);
  ui::set_items(gui.target_combobox, ui::target_names(*catalogue, 0));
}

bool pending(const MyGUI& gui) { return gui.downloadCommand != 0 || gui.ch341Command != 0; }

// The second run takes the lists again, since the download worker's start-up load
// may end after the window was built. A load that ends even later fills them at
// the first run after it, unless a refresh or the user's choice came first.
void startup_lists(MyGUI& gui) {
  if (gui.updateCnt == 0 || (gui.updateCnt > 1 && !gui.lists_await_startup)) return;
  // Read before the catalogue: a load seen done has published its catalogue.
  const bool loaded = Download::startup_load_done();
  if (gui.updateCnt > 1 && !loaded) return;
  reload_lists(gui);
  gui.lists_await_startup = !loaded;
}

void enable_controls(MyGUI& gui, bool present) {
  const bool hardware = !pending(gui) && present;
  gui.ver_combobox->setEnabled(hardware);
  gui.target_combobox->setEnabled(hardware);
  gui.load_fw_online_btn->setEnabled(!pending(gui) && gui.vtx_index_select != 0 && gui.ver_index_select != 0);
  gui.load_fw_local_btn->setEnabled(!pending(gui) && gui.vtx_index_select != 0);
  gui.refresh_btn->setEnabled(hardware);
  gui.auto_btn->setEnabled(hardware);
}

void refresh_completion(MyGUI& gui) {
  if (gui.downloadCommand != 1 || mailbox::take(Download::downloadCommand) != 0) return;
  reload_lists(gui);
  gui.lists_await_startup = false;
  gui.downloadCommand = 0;
  ui::report_refresh_end();
}

void indicators(MyGUI& gui, int dev, int flash) {
  ui::set_background(gui.prog_state, dev == 1 ? ui::kGreen : ui::kGrey);
  if (flash == 0) {
    ui::set_background(gui.vtx_state, ui::kGrey);
  } else if (dev == 1) {
    ui::set_background(gui.vtx_state, ui::kGreen);
  }
}

void presence_reset(MyGUI& gui) {
  gui.target_combobox->setCurrentIndex(0);
  gui.vtx_index_select = 0;
  gui.ver_index_select = 0;
  gui.ver_combobox->setCurrentIndex(0);
  reset_fw_state();
}

// Every table entry with the id read is tried against every shown position; the
// last match wins.
void auto_detect_completion(MyGUI& gui) {
  const long long id = ch341->vtx_id.load();
  const auto catalogue = Download::catalogue();
  bool matched = false;
  for (const auto& [name, entry_id] : catalogue->vtx_id_list.entries()) {
    if (entry_id != id) continue;
    const QString item = QString::fromStdString(name);
    for (int position = 0; position < gui.target_combobox->count(); ++position) {
      if (gui.target_combobox->itemText(position) != item) continue;
      gui.target_combobox->setCurrentIndex(position);
      gui.vtx_name_select = name;
      gui.vtx_index_select = position;
      matched = true;
    }
  }
  if (matched) gui.lists_await_startup = false;
  gui.ch341Command = 0;
  ui::log_auto_detect_end(matched);
}

void device_job(MyGUI& gui) {
  if (gui.ch341Command == 1) {
    if (mailbox::take(ch341->command) == 0) auto_detect_completion(gui);
  } else if (gui.ch341Command == 2) {
    if (mailbox::take(ch341->command) == 0) {
      gui.progressbar->setRealValue(100.0);
      gui.ch341Command = 0;
      ui::report_update_end();
    } else {
      gui.progressbar->setRealValue(ch341->percent.load());
    }
  }
}

// An archive that cannot be read, or from which nothing could be written, is a
// failed load: the FW label stays reset and fw_path keeps what it named.
void online_load_completion(MyGUI& gui) {
  if (gui.downloadCommand != 2 || mailbox::take(Download::downloadCommand) != 0) return;
  if (Download::success.load() != 1) {
    gui.downloadCommand = 0;
    ui::report_online_load_end(nullptr);
    return;
  }
  const ui::unpack_result unpacked = ui::unpack_archive(Download::localTemp, ui::kTempFolder);
  if (unpacked.path) {
    ch341->set_fw_path(*unpacked.path);
    gui.fw_state->setText(QStringLiteral("FW:Online"));
    ui::set_background(gui.fw_state, ui::kGreen);
  }
  gui.downloadCommand = 0;
  ui::report_online_load_end(&unpacked);
}

void update_button(MyGUI& gui) {
  gui.update_btn->setEnabled(!pending(gui) && gui.fw_state->text() != QStringLiteral("FW:"));
}

}  // namespace

void update_connection_state() {
  MyGUI& gui = *my_gui;
  // One reading of the presence flags serves the whole run, so its steps agree.
  const int dev = ch341->dev_connected.load();
  const int flash = ch341->flash_connected.load();
  const bool present = dev == 1 && flash == 1;

  startup_lists(gui);
  enable_controls(gui, present);
  ui::hint_controls(gui, {pending(gui), dev, flash});
  refresh_completion(gui);
  indicators(gui, dev, flash);
  ui::hint_indicators(gui, {pending(gui), dev, flash}, ch341->jedec_id.load());
  if (!present) presence_reset(gui);
  device_job(gui);
  online_load_completion(gui);
  update_button(gui);
  ui::hint_update(gui, {pending(gui), dev, flash});
  if (gui.updateCnt < kCounterBound) ++gui.updateCnt;
  gui.tick_timer->start(kTickPeriodMs);
}
