// The handlers behind the main window's controls. They record the user's choices,
// post jobs and keep the FW label; they never wait and never report: the status
// tick does that.
#include "window_logic.h"

#include <algorithm>
#include <climits>
#include <system_error>
#include <filesystem>

#include "local_store.h"
#include "update_sequences.h"
#include "regular_file.h"
#include "reports.h"
#include "window_texts.h"

namespace ui {
namespace {

// Ids out of the int range stay out of the byte range, so they are still written
// as an absent id rather than wrapping onto another target's id.
int to_target_id(long long id) { return static_cast<int>(std::clamp<long long>(id, INT_MIN, INT_MAX)); }

// The target names of version position `position`; a position without a target list
// gets the placeholder alone, so the drop-down never holds stale names.
const std::vector<std::string>& target_names(const catalogue::Catalogue& catalogue, int position) {
  static const std::vector<std::string> placeholder_only{catalogue::kChooseVtx};
  if (position < 0 || static_cast<std::size_t>(position) >= catalogue.targets.size()) return placeholder_only;
  return catalogue.targets[static_cast<std::size_t>(position)];
}

// The text at `position` of a list, empty past its end.
std::string item_at(const std::vector<std::string>& items, int position) {
  if (position < 0 || static_cast<std::size_t>(position) >= items.size()) return {};
  return items[static_cast<std::size_t>(position)];
}

}  // namespace

WindowLogic::WindowLogic(Workers workers, View& view) : workers_(workers), view_(view) { enabled_.fill(true); }

void WindowLogic::start() {
  const auto catalogue = workers_.catalogue.snapshot();
  fill_versions(*catalogue);
  fill_targets(target_names(*catalogue, 0));
  for (const Control control : {Control::version_list, Control::target_list, Control::refresh, Control::auto_detect,
                                Control::load_online, Control::load_local}) {
    enable(control, true);
  }
  enable(Control::update, false);
  view_.set_indicator(Indicator::prog, kProgText, Colour::grey);
  view_.set_indicator(Indicator::vtx, kVtxText, Colour::grey);
  reset_firmware();
  clear_bar();
}

void WindowLogic::enable(Control control, bool on) {
  enabled_[static_cast<std::size_t>(control)] = on;
  view_.enable(control, on);
}

void WindowLogic::fill_versions(const catalogue::Catalogue& catalogue) {
  version_tags_.clear();
  version_rows_.clear();
  std::vector<std::string> items;
  for (std::size_t row = 0; row < catalogue.versions.size(); ++row) {
    const std::string& tag = catalogue.versions[row];
    const bool prerelease = row != 0 && catalogue.prereleases.contains(tag);
    if (prerelease && !show_pre_releases_) continue;
    version_tags_.push_back(tag);
    version_rows_.push_back(static_cast<int>(row));
    items.push_back(prerelease ? tag + kPreReleaseMark : tag);
  }
  view_.fill_list(Control::version_list, items);
}

int WindowLogic::version_row(int position) const {
  if (position < 0 || static_cast<std::size_t>(position) >= version_rows_.size()) return -1;
  return version_rows_[static_cast<std::size_t>(position)];
}

void WindowLogic::show_pre_releases(bool shown) {
  if (shown == show_pre_releases_) return;
  show_pre_releases_ = shown;
  const auto catalogue = workers_.catalogue.snapshot();
  const std::string chosen = selection_.version != 0 ? selection_.version_name : std::string();
  fill_versions(*catalogue);
  const auto kept = chosen.empty() ? version_tags_.end() : std::find(version_tags_.begin(), version_tags_.end(), chosen);
  if (kept != version_tags_.end()) {
    // Still there: the same choice at its new place, the targets and firmware kept.
    selection_.version = static_cast<int>(kept - version_tags_.begin());
    view_.select(Control::version_list, selection_.version);
    return;
  }
  // Filling showed entry 0: the targets follow it, as after choosing it.
  if (selection_.version == 0) return;
  selection_.version = 0;
  fill_targets(target_names(*catalogue, 0));
  selection_.target = 0;
  reset_firmware();
  clear_bar();
}

void WindowLogic::fill_targets(const std::vector<std::string>& items) {
  shown_targets_ = items;
  view_.fill_list(Control::target_list, items);
}

void WindowLogic::reload_lists() {
  const auto catalogue = workers_.catalogue.snapshot();
  fill_versions(*catalogue);
  fill_targets(target_names(*catalogue, 0));
}

void WindowLogic::set_firmware(FirmwareState state, const std::string& path, const std::string& name) {
  firmware_path_ = path;
  firmware_ = state;
  firmware_name_ = name;
  clear_bar();
  view_.set_indicator(Indicator::fw, state == FirmwareState::local ? kLocalFirmwareText : kOnlineFirmwareText,
                      Colour::green);
}

// The path stays: only the label says that no firmware is loaded.
void WindowLogic::reset_firmware() {
  // An open offer to write anyway was for that firmware on that chip; a new chip
  // or a new choice must meet the target check again.
  refused_update_.reset();
  if (firmware_ != FirmwareState::none) clear_bar();
  firmware_ = FirmwareState::none;
  view_.set_indicator(Indicator::fw, kNoFirmwareText, Colour::grey);
}

void WindowLogic::on_version_chosen(int position) {
  lists_await_startup_ = false;
  selection_.version = std::max(0, position);
  selection_.version_name = item_at(version_tags_, selection_.version);
  fill_targets(target_names(*workers_.catalogue.snapshot(), version_row(selection_.version)));
  selection_.target = 0;
  reset_firmware();
  clear_bar();
}

void WindowLogic::on_target_chosen(int position) {
  lists_await_startup_ = false;
  selection_.target = std::max(0, position);
  selection_.target_name = item_at(shown_targets_, selection_.target);
  if (selection_.target != 0) {
    const auto catalogue = workers_.catalogue.snapshot();
    if (const long long* id = catalogue->target_ids.find(selection_.target_name)) target_id_ = to_target_id(*id);
  }
  reset_firmware();
  clear_bar();
}

// A press while the mailbox's last job has not been seen to end is ignored: that
// job is still to run, or still to be reported.
void WindowLogic::on_refresh() {
  if (!workers_.downloads.post(catalogue::DownloadJob::refresh, {})) return;
  lists_await_startup_ = false;
  selection_.target = 0;
  selection_.version = 0;
}

void WindowLogic::on_auto_detect() {
  if (!workers_.device.post(device::DeviceJob::auto_detect, {})) return;
  reset_firmware();
}

void WindowLogic::on_load_online() {
  if (selection_.target == 0 || selection_.version == 0) return;
  const auto catalogue = workers_.catalogue.snapshot();
  const auto release = catalogue->archive_urls.find(selection_.version_name);
  if (release == catalogue->archive_urls.end()) return;
  const auto url = release->second.find(selection_.target_name);
  if (url == release->second.end()) return;
  if (workers_.downloads.pending()) return;
  clear_temp_folder();
  if (!workers_.downloads.post(catalogue::DownloadJob::load_firmware, {url->second})) return;
  posted_archive_url_ = url->second;
  posted_online_name_ = selection_.version_name + " " + selection_.target_name;
  reset_firmware();
}

// A cancelled dialog is no load: nothing to report.
// Data/Temp keeps only the current firmware's files: what an earlier load unpacked
// goes before the next one. The download worker is idle, so nothing is staged
// there; an update that may still read its image there keeps it.
void WindowLogic::clear_temp_folder() {
  if (workers_.device.pending()) return;
  std::vector<std::filesystem::path> earlier;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(catalogue::kTempFolder, error)) {
    earlier.push_back(entry.path());
  }
  // A link goes itself; what it points to stays.
  for (const auto& path : earlier) std::filesystem::remove_all(path, error);
}

void WindowLogic::on_load_local() {
  const std::optional<std::string> path = view_.ask_for_file();
  if (!path || path->empty()) {
    reset_firmware();
    return;
  }
  // Opened as the update opens it: a regular file only, never waiting on a FIFO.
  // A backup may go on into the target-id sector, which it restores.
  const std::optional<std::uintmax_t> size = files::regular_file_size(*path);
  const JobReport ended = local_load_report(*path, size, device::image_size_limit(*path));
  append_job_log(ended.entry);
  if (ended.entry.success) {
    set_firmware(FirmwareState::local, *path, std::filesystem::path(*path).filename().string());
    return;
  }
  reset_firmware();
  view_.show_box(ended.first_line, ended.second_line);
}

// Without a target list nothing can be chosen: the update keeps the id byte the
// transmitter holds, so that a backup is restored without the network.
void WindowLogic::on_update() {
  device::DeviceRequest request{firmware_path_, target_id_};
  const auto catalogue = workers_.catalogue.snapshot();
  request.keep_target_id = catalogue->target_ids.entries().empty();
  for (const auto& [name, id] : catalogue->target_ids.entries()) {
    request.known_targets.push_back({name, to_target_id(id)});
  }
  post_update(std::move(request));
}

void WindowLogic::on_write_anyway() {
  if (!refused_update_) return;
  device::DeviceRequest request = *refused_update_;
  request.skip_target_check = true;
  post_update(std::move(request));
}

void WindowLogic::post_update(device::DeviceRequest request) {
  if (!workers_.device.post(device::DeviceJob::update, request)) return;
  refused_update_.reset();
  posted_update_ = std::move(request);
  posted_firmware_name_ = firmware_name_;
}

bool WindowLogic::has_target_list() const { return !workers_.catalogue.snapshot()->target_ids.entries().empty(); }

void WindowLogic::on_close() {
  workers_.device.post_stop();
  workers_.downloads.post_stop();
  view_.quit();
}

}  // namespace ui
