// The handlers behind the main window's controls. They record the user's choices,
// write job parameters, post jobs and keep the FW label; they never wait and never
// report: the status tick does that.
#include <QComboBox>
#include <QFile>
#include <QFileDialog>

#include <algorithm>
#include <climits>

#include "ch341_wrapper.h"
#include "download.h"
#include "flash.h"
#include "mailbox.h"
#include "regular_file.h"
#include "ui.h"
#include "ui_internal.h"

namespace ui {
namespace {

std::optional<std::string> real_file_dialog() {
  const QString chosen = QFileDialog::getOpenFileName(my_gui ? my_gui->master : nullptr);
  if (chosen.isEmpty()) return std::nullopt;
  return QFile::encodeName(chosen).toStdString();
}

FileDialog file_dialog = real_file_dialog;

// Ids out of the int range stay out of the byte range, so they are still written
// as an absent id rather than wrapping onto another target's id.
int to_vtx_id(long long id) {
  return static_cast<int>(std::clamp<long long>(id, INT_MIN, INT_MAX));
}

}  // namespace

void set_file_dialog(FileDialog dialog) {
  file_dialog = dialog ? std::move(dialog) : FileDialog(real_file_dialog);
}

}  // namespace ui

void switch_version_callback() {
  MyGUI& gui = *my_gui;
  gui.lists_await_startup = false;
  gui.ver_index_select = std::max(0, gui.ver_combobox->currentIndex());
  gui.ver_name_select = ui::text_of(gui.ver_combobox, gui.ver_index_select);
  const auto catalogue = Download::catalogue();
  ui::set_items(gui.target_combobox, ui::target_names(*catalogue, gui.ver_index_select));
  gui.vtx_index_select = 0;
  reset_fw_state();
}

void switch_vtx_callback() {
  MyGUI& gui = *my_gui;
  gui.lists_await_startup = false;
  gui.vtx_index_select = std::max(0, gui.target_combobox->currentIndex());
  gui.vtx_name_select = ui::text_of(gui.target_combobox, gui.vtx_index_select);
  if (gui.vtx_index_select != 0) {
    const auto catalogue = Download::catalogue();
    if (const long long* id = catalogue->vtx_id_list.find(gui.vtx_name_select)) {
      ch341->vtx_id.store(ui::to_vtx_id(*id));
    }
  }
  reset_fw_state();
}

// A press while the mailbox's last job has not been seen to end would overwrite
// that job's command word: the job would never run, or never be reported.
void refresh_btn_callback() {
  MyGUI& gui = *my_gui;
  if (gui.downloadCommand != 0) return;
  gui.lists_await_startup = false;
  mailbox::post(Download::downloadCommand, 1);
  gui.downloadCommand = 1;
  gui.vtx_index_select = 0;
  gui.ver_index_select = 0;
}

void auto_detect_btn_callback() {
  MyGUI& gui = *my_gui;
  if (gui.ch341Command != 0) return;
  mailbox::post(ch341->command, 1);
  gui.ch341Command = 1;
  reset_fw_state();
}

void load_firmware_online_callback() {
  MyGUI& gui = *my_gui;
  if (gui.vtx_index_select == 0 || gui.ver_index_select == 0) return;
  // A second press before the next tick disables the button would rewrite the link
  // while the download worker reads it.
  if (gui.downloadCommand != 0) return;
  const auto catalogue = Download::catalogue();
  const auto release = catalogue->firmware_link_list.find(gui.ver_name_select);
  if (release == catalogue->firmware_link_list.end()) return;
  const auto link = release->second.find(gui.vtx_name_select);
  if (link == release->second.end()) return;
  Download::downloadLink = link->second;
  Download::localTemp = ui::kArchivePath;
  mailbox::post(Download::downloadCommand, 2);
  gui.downloadCommand = 2;
  reset_fw_state();
}

void load_firmware_local_callback() {
  const std::optional<std::string> path = ui::file_dialog();
  if (path && !path->empty()) {
    // Opened as the update opens it: a regular file only, never waiting on a FIFO.
    // A backup may go on into the target-id sector, which it restores.
    const std::optional<std::uintmax_t> size = files::regular_file_size(*path);
    if (size && *size <= flash_image_limit(*path)) {
      ch341->set_fw_path(*path);
      my_gui->fw_state->setText(QStringLiteral("FW:Local"));
      ui::set_background(my_gui->fw_state, ui::kGreen);
      return;
    }
  }
  reset_fw_state();
}

void update_callback() {
  MyGUI& gui = *my_gui;
  if (gui.ch341Command != 0) return;
  // Every update job records why it ended; `none` until then tells a report after
  // a close whether the worker took this job before the stop came.
  ch341->update_reason.store(static_cast<int>(update_end::none));
  mailbox::post(ch341->command, 2);
  gui.ch341Command = 2;
}
