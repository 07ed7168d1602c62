// The status tick: the one place where the window follows the workers and the
// hardware. Its steps run in a fixed order; each job's end clears its pending
// record, so the steps before it still see the job as pending.
#include "bar_text.h"
#include "hints.h"
#include "reports.h"
#include "window_logic.h"
#include "window_texts.h"

namespace ui {

void WindowLogic::tick() {
  const Presence presence{workers_.device_status.adapter_present.load(), workers_.device_status.chip_present.load()};
  startup_lists();
  enable_controls(presence);
  hint_controls(presence);
  refresh_end();
  indicators(presence);
  if (!presence.both()) presence_reset();
  device_job();
  online_load_end();
  update_button(presence);
  if (tick_count_ < kTickCountBound) ++tick_count_;
}

// The second run takes the lists again, since the download worker's start-up load
// may end after the window was built. A load that ends even later fills them at
// the first run after it, unless a refresh or the user's choice came first.
void WindowLogic::startup_lists() {
  if (tick_count_ == 0 || (tick_count_ > 1 && !lists_await_startup_)) return;
  // Read before the catalogue: a load seen done has published its catalogue.
  const bool loaded = workers_.catalogue.startup_load_done();
  if (tick_count_ > 1 && !loaded) return;
  reload_lists();
  lists_await_startup_ = !loaded;
}

void WindowLogic::enable_controls(const Presence& presence) {
  const bool idle = !pending();
  const bool hardware = idle && presence.both();
  enable(Control::version_list, hardware);
  enable(Control::target_list, hardware);
  enable(Control::load_online, idle && selection_.target != 0 && selection_.version != 0);
  // Without a target list there is nothing to choose: the update keeps the id byte.
  // Until the cached catalogue has loaded, no list is no sign that none exists.
  const bool no_list = workers_.catalogue.startup_load_done() && !has_target_list();
  enable(Control::load_local, idle && (selection_.target != 0 || no_list));
  enable(Control::refresh, hardware);
  enable(Control::auto_detect, hardware);
}

void WindowLogic::hint_controls(const Presence& presence) {
  const Holds holds{pending(), presence.adapter, presence.chip};
  const std::pair<Control, const char*> controls[] = {
      {Control::version_list, ""},
      {Control::target_list, ""},
      {Control::refresh, ""},
      {Control::auto_detect, ""},
      {Control::load_online, "Waits for a version and a target to be chosen"},
      {Control::load_local, "Waits for a target to be chosen"},
  };
  for (const auto& [control, otherwise] : controls) {
    view_.set_tooltip(control, control_tip(enabled(control), holds, otherwise));
  }
}

void WindowLogic::refresh_end() {
  if (workers_.downloads.pending() != catalogue::DownloadJob::refresh) return;
  const std::optional<catalogue::DownloadResult> result = workers_.downloads.take_end();
  if (!result) return;
  reload_lists();
  lists_await_startup_ = false;
  const JobReport ended = refresh_report(*result);
  report(ended.entry, ended.first_line, ended.second_line);
}

void WindowLogic::indicators(const Presence& presence) {
  view_.set_indicator(Indicator::prog, kProgText, presence.adapter ? Colour::green : Colour::grey);
  // The VTX label keeps its colour in the instant between the adapter's and the
  // flash's loss.
  if (!presence.chip) {
    view_.set_indicator(Indicator::vtx, kVtxText, Colour::grey);
  } else if (presence.adapter) {
    view_.set_indicator(Indicator::vtx, kVtxText, Colour::green);
  }
  const device::AdapterProblem problem =
      presence.adapter ? device::AdapterProblem::none : workers_.device_status.adapter_problem.load();
  const bool loose_clip = presence.adapter && workers_.device_status.clip_unstable.load();
  view_.set_tooltip(Indicator::prog, prog_tip(presence.adapter, problem));
  view_.set_tooltip(Indicator::vtx, vtx_tip(presence.adapter, presence.chip, workers_.device_status.jedec_id.load(),
                                            loose_clip));
  // Each state is logged when it begins, not at every tick that shows it.
  if (problem != shown_adapter_problem_ && problem != device::AdapterProblem::none) {
    append_log_note(adapter_problem_text(problem));
  }
  shown_adapter_problem_ = problem;
  if (loose_clip && !shown_loose_clip_) append_log_note(kLooseClipText);
  shown_loose_clip_ = loose_clip;
}

void WindowLogic::presence_reset() {
  view_.select(Control::target_list, 0);
  selection_.target = 0;
  selection_.version = 0;
  view_.select(Control::version_list, 0);
  reset_firmware();
}

void WindowLogic::device_job() {
  const std::optional<device::DeviceJob> job = workers_.device.pending();
  if (!job) return;
  std::optional<device::DeviceResult> result = workers_.device.take_end();
  if (*job == device::DeviceJob::auto_detect) {
    if (result) auto_detect_end(*result);
  } else if (result) {
    update_end(*result);
  } else {
    const double percent = workers_.device_status.percent.load();
    show_bar(percent, bar_text(workers_.device_status.phase.load(), percent));
  }
}

// Every table entry with the id read is tried against every shown position; the
// last match wins.
void WindowLogic::auto_detect_end(const device::DeviceResult& result) {
  if (result.target_id) target_id_ = *result.target_id;
  const auto catalogue = workers_.catalogue.snapshot();
  std::optional<int> match;
  for (const auto& [name, id] : catalogue->target_ids.entries()) {
    if (id != target_id_) continue;
    for (std::size_t position = 0; position < shown_targets_.size(); ++position) {
      if (shown_targets_[position] != name) continue;
      match = static_cast<int>(position);
      selection_.target_name = name;
    }
  }
  if (match) {
    view_.select(Control::target_list, *match);
    selection_.target = *match;
    lists_await_startup_ = false;
  }
  // A success opens no box: the target list shows what was found.
  const JobReport ended = auto_detect_report(result.target_id.has_value(), match.has_value(),
                                             workers_.device_status.jedec_id.load(), target_id_);
  append_job_log(ended.entry);
  if (!ended.entry.success) view_.show_box(ended.first_line, ended.second_line);
}

void WindowLogic::update_end(const device::DeviceResult& result) {
  const JobReport ended =
      update_report(result, posted_update_, workers_.device_status.jedec_id.load(), posted_firmware_name_);
  // The bar stays full at the end, whatever the end: its words say which.
  show_bar(100.0, ended.first_line);
  if (result.end != device::UpdateEnd::wrong_target) {
    report(ended.entry, ended.first_line, ended.second_line);
    return;
  }
  refused_update_ = posted_update_;
  append_job_log(ended.entry);
  view_.offer_write_anyway(ended.first_line, ended.second_line);
}

// A download or an archive that gave no firmware is a failed load: the FW label
// stays reset and the firmware path keeps what it named.
void WindowLogic::online_load_end() {
  if (workers_.downloads.pending() != catalogue::DownloadJob::load_firmware) return;
  const std::optional<catalogue::DownloadResult> result = workers_.downloads.take_end();
  if (!result) return;
  if (result->firmware) set_firmware(FirmwareState::online, result->firmware->path, posted_online_name_);
  const JobReport ended = online_load_report(*result, posted_archive_url_, target_id_);
  report(ended.entry, ended.first_line, ended.second_line);
}

void WindowLogic::update_button(const Presence& presence) {
  enable(Control::update, !pending() && firmware_ != FirmwareState::none);
  const Holds holds{pending(), presence.adapter, presence.chip};
  view_.set_tooltip(Control::update,
                    control_tip(enabled(Control::update), holds, "Waits for a firmware to be loaded (FW)"));
}

void WindowLogic::show_bar(double percent, const std::string& text) {
  if (percent != bar_percent_) view_.set_bar(percent);
  if (text != bar_text_ || bar_percent_ < 0.0) view_.set_bar_text(text);
  bar_percent_ = percent;
  bar_text_ = text;
}

void WindowLogic::report(const JobEntry& entry, const std::string& first_line, const std::string& second_line) {
  append_job_log(entry);
  view_.show_box(first_line, second_line);
}

}  // namespace ui
